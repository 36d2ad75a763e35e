// Reading a source file's container tags and first audio stream with ffprobe.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

/// A value as ffprobe's report gives it: mostly text, sometimes a number or null.
using Value = nlohmann::ordered_json;

/// Lower-cased container tag name to its value.
using Metadata = std::map<std::string, Value>;

/// The facts of the first audio stream, each as the report gave it.
struct AudioInfo {
  Value sample_rate;
  Value bit_depth;
  Value channels;
  Value sample_fmt;
};

/// The container tags and first audio stream of the file; both empty when ffprobe fails.
std::pair<Metadata, std::optional<AudioInfo>> get_audio_info(const std::string& path);

/// Reads ffprobe's JSON report into the container tags and first audio stream; both empty on any fault.
std::pair<Metadata, std::optional<AudioInfo>> read_report(const std::string& json);

/// The value with Japanese text that was misread as ISO-8859-1 decoded again as Shift_JIS.
Value fix_encoding(const Value& value);

/// The value as text: a text as it is, anything else in its JSON form.
std::string value_text(const Value& value);
