#include "probe.h"

#include <charconv>
#include <string_view>
#include <vector>

#include "media_tools.h"
#include "text.h"

namespace {

// A probe that goes wrong anywhere gives nothing at all; this unwinds to the one place that says so.
struct ProbeFailure {};

/// The member, or null when the object has none.
const Value* find_member(const Value& object, const char* name) {
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

Metadata container_tags(const Value& report) {
  Metadata tags;
  const Value* format = find_member(report, "format");
  if (!format) return tags;
  if (!format->is_object()) throw ProbeFailure{};
  const Value* format_tags = find_member(*format, "tags");
  if (!format_tags) return tags;
  if (!format_tags->is_object()) throw ProbeFailure{};
  // Assigning in report order lets the later of two names that lower-case alike win.
  for (const auto& [name, value] : format_tags->items()) tags[to_lower(name)] = fix_encoding(value);
  return tags;
}

/// The first stream whose codec_type is "audio"; streams after it are never looked at.
const Value* first_audio_stream(const Value& report) {
  const Value* streams = find_member(report, "streams");
  if (!streams) return nullptr;
  if (!streams->is_array()) throw ProbeFailure{};
  for (const Value& stream : *streams) {
    if (!stream.is_object()) throw ProbeFailure{};
    const Value* type = find_member(stream, "codec_type");
    if (type && *type == "audio") return &stream;
  }
  return nullptr;
}

Value member_or(const Value& stream, const char* name, const char* fallback) {
  const Value* found = find_member(stream, name);
  return found ? *found : Value(fallback);
}

/// A positive whole number given as a JSON number or as decimal digits.
std::optional<uint64_t> positive_whole_number(const Value& value) {
  uint64_t n = 0;
  if (value.is_number_unsigned()) {
    n = value.get<uint64_t>();
  } else if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, n);
    if (error != std::errc() || stop != end) return std::nullopt;
  }
  if (n == 0) return std::nullopt;
  return n;
}

// Only PCM streams fill bits_per_sample; ALAC says 0 there and puts its depth in
// bits_per_raw_sample, which would otherwise make every M4A look 0-bit.
Value bit_depth_of(const Value& stream) {
  const Value* bits = find_member(stream, "bits_per_sample");
  const Value* raw = find_member(stream, "bits_per_raw_sample");
  if ((!bits || (bits->is_number() && *bits == 0)) && raw) {
    if (std::optional<uint64_t> depth = positive_whole_number(*raw)) return Value(*depth);
  }
  return bits ? *bits : Value("16");
}

AudioInfo audio_info_of(const Value& stream) {
  return AudioInfo{
      member_or(stream, "sample_rate", "44100"),
      bit_depth_of(stream),
      member_or(stream, "channels", "2"),
      member_or(stream, "sample_fmt", "s16"),
  };
}

std::pair<Metadata, std::optional<AudioInfo>> parse_report(const std::string& json) {
  const Value report = Value::parse(json);
  if (!report.is_object()) throw ProbeFailure{};
  Metadata tags = container_tags(report);
  const Value* stream = first_audio_stream(report);
  if (!stream) return {std::move(tags), std::nullopt};
  return {std::move(tags), audio_info_of(*stream)};
}

bool has_misread_marker(std::string_view text) {
  return text.find("\xC3\xAF\xC2\xBF\xC2\xBD") != std::string_view::npos ||  // "ï¿½"
         text.find("\xC3\x83\xC2\xAF\xC3\x82\xC2\xBD") != std::string_view::npos;  // "Ã¯Â½"
}

}  // namespace

std::pair<Metadata, std::optional<AudioInfo>> get_audio_info(const std::string& path) {
  try {
    ChildResult run = run_child({FFPROBE, "-v", "quiet", "-print_format", "json", "-show_format",
                                 "-show_streams", ffmpeg_path_arg(path)},
                                Capture::Strict, Capture::Drop);
    if (!run.started || run.exit_status != 0 || !run.out_valid) return {};
    return read_report(run.out);
  } catch (...) {
    // The file is still converted without tags or stream facts, so nothing is reported.
    return {};
  }
}

std::pair<Metadata, std::optional<AudioInfo>> read_report(const std::string& json) {
  try {
    return parse_report(json);
  } catch (...) {
    // Half a report is worse than none: tags without the stream they came with mislead.
    return {};
  }
}

Value fix_encoding(const Value& value) {
  if (!value.is_string()) return value;
  const std::string& text = value.get_ref<const std::string&>();
  if (!has_misread_marker(text)) return value;
  std::optional<std::string> bytes = encode_latin1(text);
  if (!bytes) return value;
  std::optional<std::string> decoded = decode_shift_jis(*bytes);
  if (!decoded) return value;
  return Value(*decoded);
}

std::string value_text(const Value& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}
