// Arbitrary bytes as ffprobe's report, and as tag text for the Shift_JIS repair.
// ffprobe reads whatever file it is given, so its report carries the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "probe.h"
#include "text.h"

namespace {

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

bool is_text(const Value& value) { return value.is_string(); }

const std::string& text_of(const Value& value) { return value.get_ref<const std::string&>(); }

// What the repair gives must still be fit for the console and for ffmpeg's arguments,
// and it touches nothing but text.
void repair_and_check(const Value& value) {
  Value fixed = fix_encoding(value);
  if (!is_text(value)) {
    if (fixed != value) std::abort();
    return;
  }
  if (!is_text(fixed)) std::abort();
  if (is_valid_utf8(text_of(value)) && !is_valid_utf8(text_of(fixed))) std::abort();
}

// The batch prints and passes on every value the report gave.
void use_report(const std::string& json) {
  auto [metadata, audio_info] = read_report(json);
  for (const auto& [name, value] : metadata) {
    if (!is_valid_utf8(name)) std::abort();
    (void)value_text(value);
  }
  if (audio_info) {
    (void)value_text(audio_info->sample_rate);
    (void)value_text(audio_info->bit_depth);
    (void)value_text(audio_info->channels);
    (void)value_text(audio_info->sample_fmt);
  }
}

// A report's tag values may be any JSON value, not only text.
void repair_values(const std::string& json) {
  Value parsed = Value::parse(json, nullptr, false);
  if (parsed.is_discarded()) return;
  repair_and_check(parsed);
  if (parsed.is_structured())
    for (const Value& member : parsed) repair_and_check(member);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  use_report(bytes);
  repair_values(bytes);
  repair_and_check(Value(bytes));
  repair_and_check(Value(REPAIR_MARKER + latin1_as_utf8(bytes)));
  return 0;
}
