// Arbitrary bytes as ffprobe's report, and as tag text for the Shift_JIS repair.
// ffprobe reads whatever file it is given, so its report carries the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "probe.h"
#include "text.h"

namespace {

using namespace tessalind;

// "ï¿½": makes fix_encoding try the repair, so the decoder sees every input.
const std::string REPAIR_MARKER = "\xC3\xAF\xC2\xBF\xC2\xBD";

// Each byte as the character of the same code point, as a misread tag reaches the report.
std::string latin1_as_utf8(std::string_view bytes) {
  std::string out;
  for (unsigned char byte : bytes) {
    if (byte < 0x80) {
      out += static_cast<char>(byte);
    } else {
      out += static_cast<char>(0xC0 | byte >> 6);
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

// What the repair gives must still be fit for the console and for ffmpeg's arguments, and a
// repaired text is not repaired again.
void repair_and_check(const std::string& text) {
  const std::string fixed = fix_encoding(text);
  if (is_valid_utf8(text) && !is_valid_utf8(fixed)) std::abort();
  if (fix_encoding(fixed) != fixed) std::abort();
}

// The batch prints and passes on every text the report gave: all of it fit for the console.
void use_report(const std::string& json) {
  const ProbeResult result = read_report(json);
  for (const auto& [name, value] : result.metadata) {
    if (!is_valid_utf8(name) || !is_valid_utf8(value)) std::abort();
  }
  if (const auto& info = result.audio_info) {
    for (const std::string* text :
         {&info->sample_rate_text, &info->bit_depth_text, &info->channel_layout, &info->sample_fmt})
      if (!is_valid_utf8(*text)) std::abort();
    // The rate ffmpeg is asked for is the one the console shows.
    if (info->sample_rate && *info->sample_rate != info->sample_rate_text) std::abort();
    if (info->bit_depth < 0 || info->channels < 0) std::abort();
    if (info->sample_frames && *info->sample_frames < 0) std::abort();
  }
}

// The report's texts as the reader meets them: the whole value when it is text, and each
// member's when it is an object or an array.
void repair_values(const std::string& json) {
  using Json = nlohmann::ordered_json;
  const Json parsed = Json::parse(json, nullptr, false);
  if (parsed.is_discarded()) return;
  if (parsed.is_string()) repair_and_check(parsed.get_ref<const std::string&>());
  if (parsed.is_structured())
    for (const Json& member : parsed)
      if (member.is_string()) repair_and_check(member.get_ref<const std::string&>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  use_report(bytes);
  repair_values(bytes);
  repair_and_check(bytes);
  repair_and_check(REPAIR_MARKER + latin1_as_utf8(bytes));
  return 0;
}
