#include "probe.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ffmpeg.h"
#include "format.h"
#include "pcm.h"
#include "riff_info.h"
#include "subprocess.h"
#include "tag_table.h"
#include "text.h"

namespace tessalind {
namespace {

/// A value as ffprobe's report gives it: mostly text, sometimes a number or null.
using Value = nlohmann::ordered_json;

/// The member, or null when the object has none.
const Value* find_member(const Value& object, const char* name) {
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

/// The value as text: a text as it is, anything else in its JSON form.
std::string text_of(const Value& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

/// The container's tags, names lower-cased; none when "format" or its "tags" is no object.
std::optional<Metadata> container_tags(const Value& report) {
  Metadata tags;
  const Value* format = find_member(report, "format");
  if (!format) return tags;
  if (!format->is_object()) return std::nullopt;
  const Value* format_tags = find_member(*format, "tags");
  if (!format_tags) return tags;
  if (!format_tags->is_object()) return std::nullopt;
  // Assigning in report order lets the later of two names that lower-case alike win.
  for (const auto& [name, value] : format_tags->items()) {
    tags[to_lower(name)] =
        value.is_string() ? fix_encoding(value.get_ref<const std::string&>()) : text_of(value);
  }
  return tags;
}

/// How many streams are pictures (an attached cover) or video.
int count_picture_streams(const Value& report) {
  const Value* streams = find_member(report, "streams");
  if (!streams || !streams->is_array()) return 0;
  int count = 0;
  for (const Value& stream : *streams) {
    if (!stream.is_object()) continue;
    const Value* type = find_member(stream, "codec_type");
    if (type && *type == "video") ++count;
  }
  return count;
}

int count_audio_streams(const Value& report) {
  const Value* streams = find_member(report, "streams");
  if (!streams || !streams->is_array()) return 0;
  return static_cast<int>(std::count_if(streams->begin(), streams->end(), [](const Value& stream) {
    const Value* type = stream.is_object() ? find_member(stream, "codec_type") : nullptr;
    return type && *type == "audio";
  }));
}

/// The first stream whose codec_type is "audio", null for none; streams after it are never
/// looked at. None when "streams" is no array, or a stream before it no object.
std::optional<const Value*> first_audio_stream(const Value& report) {
  const Value* streams = find_member(report, "streams");
  if (!streams) return nullptr;
  if (!streams->is_array()) return std::nullopt;
  for (const Value& stream : *streams) {
    if (!stream.is_object()) return std::nullopt;
    const Value* type = find_member(stream, "codec_type");
    if (type && *type == "audio") return &stream;
  }
  return nullptr;
}

Value member_or(const Value& stream, const char* name, const char* fallback) {
  const Value* found = find_member(stream, name);
  return found ? *found : Value(fallback);
}

/// A whole number of zero or more, given as a JSON number or as decimal digits alone.
std::optional<uint64_t> whole_number(const Value& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) return std::nullopt;  // negative
  if (value.is_number_float()) {
    double number = value.get<double>();
    // Casting a double beyond the integer's range is undefined; no such count exists anyway.
    if (!(number >= 0 && number <= 1e9) ||
        number != static_cast<double>(static_cast<uint64_t>(number)))
      return std::nullopt;
    return static_cast<uint64_t>(number);
  }
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  uint64_t n = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, n);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return n;
}

/// A whole number up to `limit`, or 0.
int whole_number_up_to(const Value& value, uint64_t limit) {
  std::optional<uint64_t> n = whole_number(value);
  return n && *n <= limit ? static_cast<int>(*n) : 0;
}

// Only PCM streams fill bits_per_sample; ALAC says 0 there and puts its depth in
// bits_per_raw_sample, which would otherwise make every M4A look 0-bit.
Value reported_depth(const Value& stream) {
  const Value* bits = find_member(stream, "bits_per_sample");
  const Value* raw = find_member(stream, "bits_per_raw_sample");
  if ((!bits || (bits->is_number() && *bits == 0)) && raw) {
    std::optional<uint64_t> depth = whole_number(*raw);
    if (depth && *depth > 0 && !raw->is_number_float()) return Value(*depth);
  }
  return bits ? *bits : Value("16");
}

// The rate as ffmpeg should be asked for it: none when the report holds nothing usable.
std::optional<std::string> rate_to_ask(const Value& rate) {
  bool unset = rate.is_null() || (rate.is_string() && rate.get_ref<const std::string&>().empty()) ||
               (rate.is_number() && rate.get<double>() == 0);
  if (unset) return std::nullopt;
  return text_of(rate);
}

// A time in the stream's time base as a number of sample frames; none when either is odd.
std::optional<int64_t> in_frames(const Value& time, const Value& time_base, uint64_t rate) {
  std::optional<uint64_t> ticks = whole_number(time);
  if (!ticks || !time_base.is_string()) return std::nullopt;
  const std::string& base = time_base.get_ref<const std::string&>();
  size_t slash = base.find('/');
  if (slash == std::string::npos) return std::nullopt;
  std::optional<uint64_t> num = whole_number(Value(base.substr(0, slash)));
  std::optional<uint64_t> den = whole_number(Value(base.substr(slash + 1)));
  if (!num || !den || *num == 0 || *den == 0) return std::nullopt;
  // Long double keeps every tick of a day-long stream at any rate ffmpeg takes.
  long double frames = static_cast<long double>(*ticks) * *num * rate / *den;
  if (!(frames < 9e18L)) return std::nullopt;
  return static_cast<int64_t>(frames + 0.5L);
}

// PCM and ALAC streams count time in samples; a lossy stream's count may be off by its
// encoder's delay and padding, less than one codec frame.
std::optional<int64_t> sample_frames_of(const Value& stream, const Value& rate) {
  std::optional<uint64_t> hz = whole_number(rate);
  const Value* time_base = find_member(stream, "time_base");
  const Value* length = find_member(stream, "duration_ts");
  if (!hz || *hz == 0 || !time_base || !length) return std::nullopt;
  // The duration alone: a stream that starts late (a start offset, an edit list) decodes to
  // its duration all the same.
  return in_frames(*length, *time_base, *hz);
}

AudioInfo audio_info_of(const Value& stream) {
  // No PCM format holds more bits, and no device more channels, than these.
  constexpr uint64_t MAX_DEPTH = 1024, MAX_CHANNELS = 1024, MAX_RATE = INT32_MAX;
  const Value rate = member_or(stream, "sample_rate", "44100");
  const Value depth = reported_depth(stream);
  const Value* layout = find_member(stream, "channel_layout");
  AudioInfo info;
  info.sample_rate_text = text_of(rate);
  info.bit_depth_text = text_of(depth);
  info.sample_rate = rate_to_ask(rate);
  if (info.sample_rate) info.sample_rate_hz = whole_number_up_to(rate, MAX_RATE);
  info.bit_depth = whole_number_up_to(depth, MAX_DEPTH);
  info.channels = whole_number_up_to(member_or(stream, "channels", "2"), MAX_CHANNELS);
  info.channel_layout = layout && layout->is_string() ? layout->get<std::string>() : "";
  info.sample_fmt = text_of(member_or(stream, "sample_fmt", "s16"));
  const Value* codec = find_member(stream, "codec_name");
  info.codec = codec && codec->is_string() ? codec->get<std::string>() : "";
  info.sample_frames = sample_frames_of(stream, rate);
  return info;
}

/// The report as JSON, or none when the text is not a JSON object.
std::optional<Value> report_of(const std::string& json) {
  Value report = Value::parse(json, nullptr, false);
  if (report.is_discarded() || !report.is_object()) return std::nullopt;
  return report;
}

// Half a report is worse than none: tags without the stream they came with mislead, so a
// report that goes wrong anywhere gives nothing at all.
std::optional<ProbeResult> parse_report(const Value& report) {
  ProbeResult result;
  const std::optional<Metadata> tags = container_tags(report);
  const std::optional<const Value*> stream = first_audio_stream(report);
  if (!tags || !stream) return std::nullopt;
  result.metadata = *tags;
  if (*stream) result.audio_info = audio_info_of(**stream);
  result.audio_streams = count_audio_streams(report);
  result.picture_streams = count_picture_streams(report);
  result.has_picture = result.picture_streams > 0;
  return result;
}

ProbeResult facts_of(const Value& report) { return parse_report(report).value_or(ProbeResult{}); }

/// What ffprobe puts in place of each byte that is not UTF-8.
constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

bool holds_replacement(const std::string& text) {
  return text.find(REPLACEMENT_CHARACTER) != std::string::npos;
}

/// The ASCII characters of the text in order: what ffprobe's replacement leaves alone.
std::string ascii_of(std::string_view text) {
  std::string ascii;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x80) ascii += c;
  }
  return ascii;
}

/// The INFO sub-chunk ffmpeg took the tag from: the last of those it names so.
const InfoEntry* info_source(const std::vector<InfoEntry>& info, const std::string& name) {
  const InfoEntry* source = nullptr;
  for (const InfoEntry& entry : info) {
    if (info_tag_name(entry.id) == name) source = &entry;
  }
  return source;
}

// Windows writes a WAV's INFO tags in its own code page (Shift_JIS in Japan, Windows-1252 in
// the West), which the report shows as replacement characters. Each such value is decoded
// again from its raw bytes, or left out when they do not tell which code page it is: passed
// on, its replacement characters would overwrite the tag that ffmpeg copies.
void redecode_info_tags(const std::vector<InfoEntry>& info, Metadata& metadata) {
  for (auto tag = metadata.begin(); tag != metadata.end();) {
    const InfoEntry* source =
        holds_replacement(tag->second) ? info_source(info, tag->first) : nullptr;
    // A value from another chunk (ID3), or text that truly holds U+FFFD, stays as it is.
    if (!source || is_valid_utf8(source->bytes) ||
        ascii_of(source->bytes) != ascii_of(tag->second)) {
      ++tag;
      continue;
    }
    std::optional<std::string> text = decode_legacy_tag(source->bytes);
    if (!text) {
      tag = metadata.erase(tag);
      continue;
    }
    tag->second = std::move(*text);
    ++tag;
  }
}

// The stream as our own readers describe it, where ffprobe gave none.
AudioInfo info_of_facts(const SourceFacts& facts) {
  AudioInfo info;
  info.sample_rate_text = "44100";
  info.bit_depth_text = "16";
  if (facts.header_codec) info.codec = facts.header_codec->name;
  else if (facts.pcm) info.codec = facts.pcm->codec->name;
  else if (facts.container == Container::Flac) info.codec = "flac";
  else info.codec = facts.coding;
  return info;
}

// A PCM WAV whose samples ffmpeg reads as another stream (S/PDIF DTS or AC-3 in them) is its
// own choice: the samples are that stream's, not the PCM the header says.
bool reads_a_stream_inside(const SourceFacts& facts, const AudioInfo& info) {
  return facts.container == Container::Riff && facts.header_codec && !info.codec.empty() &&
         !is_pcm(info.codec);
}

// The file's own facts overrule the report wherever our readers know them: its rate, depth,
// channels and frames, and for a WAV the sample format its header gives, which ffmpeg's guess
// from the bits per sample alone can contradict (24 valid bits in 32-bit containers read as
// 24-bit float, 20 in 32 as packed 24-bit): such a file is read with the decoder the header
// names. A missing or failed ffprobe lowers nothing.
void merge_facts(const SourceFacts& facts, std::optional<AudioInfo>& audio) {
  const bool reported = audio.has_value();
  if (!reported) {
    if (facts.channels <= 0) return;
    audio = info_of_facts(facts);
  }
  AudioInfo& info = *audio;
  if (reads_a_stream_inside(facts, info)) return;
  if (facts.sample_rate > 0) {
    info.sample_rate_text = std::to_string(facts.sample_rate);
    info.sample_rate = info.sample_rate_text;
    info.sample_rate_hz = facts.sample_rate;
  }
  // ffprobe gives the bits of a compressed sample (4 for IMA ADPCM); its decoder hands over
  // samples of its sample format's depth.
  const int decoded_bits = facts.bits > 0 ? facts.bits
                           : !facts.coding.empty() && info.bit_depth > 0
                               ? sample_fmt_bits(info.sample_fmt)
                               : 0;
  if (decoded_bits > 0) {
    info.bit_depth = decoded_bits;
    info.bit_depth_text = std::to_string(decoded_bits);
  }
  if (facts.channels > 0) info.channels = facts.channels;
  if (!facts.sample_fmt.empty()) info.sample_fmt = facts.sample_fmt;
  // A FLAC of unknown length is counted by its witness, never by ffprobe's estimate; compressed
  // samples our readers do not count keep ffprobe's count.
  if (facts.sample_frames) info.sample_frames = static_cast<int64_t>(*facts.sample_frames);
  else if (facts.container == Container::Flac) info.sample_frames.reset();
  if (const PcmCodec* header = facts.header_codec; header && !reported) {
    // Without ffprobe's reading, ffmpeg's own guess is not known: the header's decoder reads
    // the samples as they are, whatever it would guess.
    info.input_decoder = header->name;
  } else if (header && header->name != info.codec) {
    info.probed_codec = info.codec;
    info.codec = info.input_decoder = header->name;
  }
  if (facts.wav && facts.wav->layout) {
    info.sample_layout = facts.wav->layout->layout;
    info.header_valid_bits = facts.wav->file.fmt->valid_bits;
  }
}

// One run of ffprobe on the file: its report; or none, with *missing saying why a healthy
// ffprobe would have given one, or left empty when ffprobe refused the file with an error
// status. Such a file is still converted without tags or stream facts, so nothing is told.
std::optional<Value> run_ffprobe(const std::string& path, const Runner& runner,
                                 std::string* missing) {
  ChildResult run;
  std::string error;
  missing->clear();
  if (!runner({probe_arguments(path), Capture::Strict, Capture::Drop, {}}, &run, &error)) {
    *missing = "it could not be started: " + error;
    return std::nullopt;
  }
  if (run.exit_status != 0 || !run.out_valid) return std::nullopt;
  std::optional<Value> report = report_of(run.out);
  if (!report) *missing = "it exited without one";
  return report;
}

}  // namespace

bool is_lossy(const AudioInfo& info) {
  // ffprobe reports 0 bits for a lossy stream.
  const std::string& codec = info.codec;
  return info.bit_depth == 0 && !codec.empty() && !is_exact_codec(codec);
}

ProbeResult get_audio_info(const std::string& path, const Runner& runner,
                           const SourceFacts* facts) {
  std::string missing;
  std::optional<Value> report = run_ffprobe(path, runner, &missing);
  // A healthy ffprobe that was found always starts, and never exits 0 without its report:
  // such a run is met once more, and a second one like it is told.
  if (!report && !missing.empty()) report = run_ffprobe(path, runner, &missing);
  ProbeResult result;
  if (report) result = facts_of(*report);
  else result.no_report = missing;
  if (!facts) return result;
  if (facts->wav) redecode_info_tags(facts->wav->info, result.metadata);
  merge_facts(*facts, result.audio_info);
  if (facts->m4a && result.audio_streams == 0) result.audio_streams = facts->m4a->audio_tracks;
  return result;
}

ProbeResult read_report(const std::string& json) {
  const std::optional<Value> report = report_of(json);
  return report ? facts_of(*report) : ProbeResult{};
}

}  // namespace tessalind
