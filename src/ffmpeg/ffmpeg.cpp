#include "ffmpeg.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "paths.h"
#include "pcm.h"
#include "tag_table.h"
#include "text.h"

namespace tessalind {

const char* const FFMPEG = "ffmpeg";
const char* const FFPROBE = "ffprobe";

namespace {

// Which of our ffmpeg writers a tag is passed on to.
enum class Writer { Alac, Wav };

using Arguments = std::vector<std::string>;

void add_tag_pair(Arguments& argv, const char* key, const char* source_key,
                  const std::map<std::string, std::string>& metadata) {
  auto entry = metadata.find(source_key);
  if (entry == metadata.end()) return;
  argv.push_back("-metadata");
  argv.push_back(std::string(key) + "=" + entry->second);
}

// The tags the table passes on by name, in its order, each under ffmpeg's key.
void add_tag_pairs(Arguments& argv, Writer writer,
                   const std::map<std::string, std::string>& metadata) {
  for (const TagRow& row : tag_rows()) {
    if (row.passed == FfmpegPass::None) continue;
    if (writer == Writer::Wav && row.passed != FfmpegPass::Both) continue;
    if (row.ffmpeg_alias) add_tag_pair(argv, row.ffmpeg_key, row.ffmpeg_alias, metadata);
    add_tag_pair(argv, row.ffmpeg_key, row.ffmpeg_key, metadata);
  }
}

void add_sample_rate(Arguments& argv, const std::optional<std::string>& sample_rate) {
  if (!sample_rate) return;
  argv.push_back("-ar");
  argv.push_back(*sample_rate);
}

// A stream whose channels, rate or sample format change mid-way is refused where its filters
// would remix the rest into the first part's.
void add_strict_input(Arguments& argv, const std::string& path, const SourceReading& reading,
                      const Arguments& seek = {}) {
  if (reading.check_crc) argv.insert(argv.end(), {"-err_detect", "crccheck+explode"});
  if (!reading.decoder.empty()) argv.insert(argv.end(), {"-c:a", reading.decoder});
  argv.insert(argv.end(), seek.begin(), seek.end());
  argv.insert(argv.end(), {"-reinit_filter", "0", "-i", ffmpeg_path_arg(path)});
}

// How far before a span its input is read from: a FLAC frame's worth, so that the decoder is
// sure to have begun a frame before the span's first sample.
constexpr uint64_t SEEK_MARGIN = 65536;

// The options that read an input from a little before the span, its timestamps kept as the
// file gives them, so that a trim by timestamp cuts the span exactly; none from the start.
Arguments seek_options(SampleSpan span, int64_t rate_hz) {
  if (span.first == 0 || rate_hz <= 0) return {};
  const uint64_t from = span.first > SEEK_MARGIN ? span.first - SEEK_MARGIN : 0;
  // Seconds with every digit a double holds: the seek lands before the span, never in it.
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, "%.6f",
                static_cast<double>(from) / static_cast<double>(rate_hz));
  return {"-ss", seconds, "-copyts"};
}

// A piece's input: one decoding thread, every core having a piece of its own, read from a little
// before its span.
Arguments piece_input(SampleSpan span, int64_t rate_hz) {
  Arguments options = {"-threads", "1"};
  for (const std::string& option : seek_options(span, rate_hz)) options.push_back(option);
  return options;
}

// The filter that keeps the span's frames, timed in samples; none for a span from the start
// that runs to the end.
std::string span_filter(SampleSpan span, uint64_t frames) {
  std::string filter = "asettb=1/sr";
  if (span.first > 0) filter += ",atrim=start_pts=" + std::to_string(span.first);
  if (span.end < frames) {
    filter += span.first > 0 ? ":" : ",atrim=";
    filter += "end_pts=" + std::to_string(span.end);
  }
  return filter;
}

// A decode of coded samples stops at its decoder's first error, where ffmpeg would log it and
// go on with the samples it could make.
Arguments start_vector(const std::string& source, const SourceReading& reading = {},
                       const Arguments& seek = {}) {
  Arguments argv = {FFMPEG};
  if (!reading.pcm) argv.push_back("-xerror");
  add_strict_input(argv, source, reading, seek);
  return argv;
}

void add_filters(Arguments& argv, const std::string& filters) {
  if (!filters.empty()) argv.insert(argv.end(), {"-af", filters});
}

// ffmpeg's WAV writer fails a file past 4 GiB unless it may switch to RF64; "auto" keeps a
// smaller file plain RIFF.
void add_wav_size(Arguments& argv, WavSize size) {
  if (size == WavSize::MayPass4GiB) argv.insert(argv.end(), {"-rf64", "auto"});
}

void finish_vector(Arguments& argv, const std::string& output) {
  argv.push_back(ffmpeg_path_arg(output));
  argv.push_back("-y");
}

}  // namespace

std::string log_with_paths(const std::string& log, const std::vector<std::string>& paths) {
  struct Quoted {
    std::string as_logged;
    std::string shown;
  };
  std::vector<Quoted> quoted;
  for (const std::string& path : paths) {
    std::string argument = ffmpeg_path_arg(path);
    // ffmpeg's log writes each control character but backspace to carriage return as "?".
    std::string logged = argument;
    for (char& c : logged)
      if ((c >= 0 && c < '\b') || (c > '\r' && c < ' ')) c = '?';
    // A capture of it as text has each CR made LF.
    for (const std::string& form : {argument, logged, normalize_line_ends(logged)})
      if (!form.empty()) quoted.push_back({form, visible_text(path)});
  }
  // The longest first, so that a path that starts another is not taken for it.
  std::stable_sort(quoted.begin(), quoted.end(), [](const Quoted& a, const Quoted& b) {
    return a.as_logged.size() > b.as_logged.size();
  });
  std::string out;
  for (size_t at = 0; at < log.size();) {
    auto match = std::find_if(quoted.begin(), quoted.end(), [&](const Quoted& q) {
      return log.compare(at, q.as_logged.size(), q.as_logged) == 0;
    });
    if (match == quoted.end()) {
      out += log[at++];
    } else {
      out += match->shown;
      at += match->as_logged.size();
    }
  }
  return out;
}

std::vector<std::string> probe_arguments(const std::string& path) {
  return {FFPROBE, "-v",           "quiet",         "-print_format",
          "json",  "-show_format", "-show_streams", ffmpeg_path_arg(path)};
}

std::string alac_channel_layout(int channels) {
  // The layouts of ffmpeg's ALAC encoder, one for each count; it remixes anything else into
  // one of them.
  static const char* const layouts[ALAC_MAX_CHANNELS] = {
      "mono", "stereo", "3.0", "4.0", "5.0", "5.1", "6.1(back)", "7.1(wide)"};
  if (channels < 1 || channels > ALAC_MAX_CHANNELS) return "";
  return layouts[channels - 1];
}

std::string reading_filters(const SourceReading& reading) {
  std::string filters = reading.filter;
  // atrim counts the samples that pass it, whatever their timestamps say.
  if (reading.frames)
    filters.append(filters.empty() ? "" : ",")
        .append("atrim=end_sample=" + std::to_string(*reading.frames));
  return filters;
}

std::string right_justified_filter(int valid_bits) {
  // aeval works on doubles scaled to [-1, 1), which hold every 32-bit value exactly, and so does
  // each step here: times 2^(32 - valid) puts the value at the top; a value whose top bits were
  // zero rather than its sign lands in [1, 2) and loses the 2 its missing sign bits stood for.
  const std::string scale = std::to_string(uint64_t{1} << (32 - valid_bits));
  return "aeval=val(ch)*" + scale + "-2*floor((val(ch)*" + scale + "+1)/2):c=same";
}

std::vector<std::string> alac_arguments(const std::string& source, const std::string& output,
                                        const std::optional<std::string>& sample_rate,
                                        const std::optional<std::string>& relabel_as,
                                        const std::map<std::string, std::string>& metadata,
                                        PictureStream picture, const SourceReading& reading) {
  Arguments argv = start_vector(source, reading);
  argv.insert(argv.end(), {"-c:a", "alac", "-compression_level", "12"});
  add_sample_rate(argv, sample_rate);
  std::string filters = reading_filters(reading);
  // channelmap with no map keeps channel n as channel n and only renames the layout.
  if (relabel_as)
    filters.append(filters.empty() ? "" : ",").append("channelmap=channel_layout=" + *relabel_as);
  // Each packet is timed by the samples before it alone, in a time base of one sample: a decoder
  // whose frames' timestamps leave gaps or round (WMA's several frames in a packet, MP3's time
  // base) would give packets durations that are no count of their samples, and the sample
  // table's shape would no longer prove them all there.
  filters.append(filters.empty() ? "" : ",").append("asettb=1/sr,asetpts=N");
  add_filters(argv, filters);
  if (picture == PictureStream::Copy) argv.insert(argv.end(), {"-c:v", "copy"});
  else argv.push_back("-vn");
  argv.insert(argv.end(), {"-movflags", "+faststart", "-map_metadata", "0"});
  add_tag_pairs(argv, Writer::Alac, metadata);
  finish_vector(argv, output);
  return argv;
}

std::vector<std::string> wav_arguments(const std::string& source, const std::string& output,
                                       const std::string& codec,
                                       const std::optional<std::string>& sample_rate,
                                       const std::map<std::string, std::string>& metadata,
                                       WavSize size, const SourceReading& reading) {
  Arguments argv = start_vector(source, reading);
  // A WAV holds one stream: the first audio track, as the probe describes it.
  argv.insert(argv.end(), {"-map", "0:a:0", "-c:a", codec});
  add_sample_rate(argv, sample_rate);
  add_filters(argv, reading_filters(reading));
  argv.insert(argv.end(), {"-map_metadata", "0"});
  add_tag_pairs(argv, Writer::Wav, metadata);
  add_wav_size(argv, size);
  finish_vector(argv, output);
  return argv;
}

std::vector<std::string> basic_wav_arguments(const std::string& source, const std::string& output,
                                             const std::string& codec,
                                             const std::optional<std::string>& sample_rate,
                                             WavSize size, const SourceReading& reading) {
  Arguments argv = start_vector(source, reading);
  // Left to itself ffmpeg takes the track with the most channels, not the one described.
  argv.insert(argv.end(), {"-map", "0:a:0", "-c:a", codec});
  add_sample_rate(argv, sample_rate);
  add_filters(argv, reading_filters(reading));
  add_wav_size(argv, size);
  finish_vector(argv, output);
  return argv;
}

namespace {

// The samples as the PCM codec gives them, whatever container they came from, in a WAV stream:
// the WAV muxer is in every FFmpeg that writes our WAV files, where a raw one may be left out.
void add_samples_output(Arguments& argv, const std::string& codec, const std::string& filter = "") {
  argv.insert(argv.end(), {"-map", "0:a:0"});
  add_filters(argv, filter);
  argv.insert(argv.end(), {"-c:a", codec, "-map_metadata", "-1", "-f", "wav", "pipe:1"});
}

// The raw muxer that writes samples of the PCM codec as they are: "s24le" for "pcm_s24le".
std::string raw_format_of(const std::string& codec) {
  const PcmCodec* pcm = pcm_codec(codec);
  return pcm ? pcm->raw_format() : codec;
}

}  // namespace

std::vector<std::string> raw_pcm_arguments(const std::string& source, const std::string& codec,
                                           const std::optional<std::string>& sample_rate,
                                           const SourceReading& reading) {
  Arguments argv = start_vector(source, reading);
  argv.insert(argv.end(), {"-map", "0:a:0", "-c:a", codec});
  add_sample_rate(argv, sample_rate);
  add_filters(argv, reading_filters(reading));
  argv.insert(argv.end(), {"-f", raw_format_of(codec), "pipe:1"});
  return argv;
}

std::vector<std::string> with_source_samples(std::vector<std::string> argv,
                                             const std::string& codec, const std::string& filter) {
  Arguments samples;
  add_samples_output(samples, codec, filter);
  const bool ends_with_y = !argv.empty() && argv.back() == "-y";
  argv.insert(ends_with_y ? argv.end() - 1 : argv.end(), samples.begin(), samples.end());
  return argv;
}

std::vector<std::string> sample_arguments(const std::string& path, const std::string& codec,
                                          const std::string& input_decoder) {
  // One decoding thread: the batch already runs a file per processor, and ALAC's frame threads
  // cost a quarter more CPU time for the same samples (1.6 s against 1.3 s for three minutes at
  // 96 kHz).
  Arguments argv = {FFMPEG, "-v", "error", "-nostdin", "-xerror", "-threads", "1"};
  add_strict_input(argv, path, {input_decoder, "", std::nullopt, false, false});
  add_samples_output(argv, codec);
  return argv;
}

std::vector<std::string> sample_piece_arguments(const std::string& path, const std::string& codec,
                                                const std::string& input_decoder, SampleSpan span,
                                                int64_t rate_hz, uint64_t frames) {
  Arguments argv = {FFMPEG, "-v", "error", "-nostdin", "-xerror", "-threads", "1"};
  add_strict_input(argv, path, {input_decoder, "", std::nullopt, false, false},
                   seek_options(span, rate_hz));
  Arguments samples;
  add_samples_output(samples, codec, span_filter(span, frames));
  argv.insert(argv.end(), samples.begin(), samples.end());
  return argv;
}

std::vector<std::string> alac_piece_arguments(const std::string& source, const std::string& piece,
                                              const std::optional<std::string>& sample_rate,
                                              const std::optional<std::string>& relabel_as,
                                              const SourceReading& reading, SampleSpan span,
                                              int64_t rate_hz) {
  Arguments argv = start_vector(source, reading, piece_input(span, rate_hz));
  argv.insert(argv.end(), {"-c:a", "alac", "-compression_level", "12"});
  add_sample_rate(argv, sample_rate);
  // The ALAC vector's filters, in its order, with the span's cut after the source's own
  // reading: its frame count trim is the last span's end.
  std::string filters = reading.filter;
  filters.append(filters.empty() ? "" : ",")
      .append(span_filter(span, std::numeric_limits<uint64_t>::max()));
  if (relabel_as) filters.append(",channelmap=channel_layout=" + *relabel_as);
  filters.append(",asetpts=N");
  add_filters(argv, filters);
  argv.insert(argv.end(), {"-vn", "-map_metadata", "-1", "-movie_timescale",
                           std::to_string(rate_hz), "-f", "ipod"});
  finish_vector(argv, piece);
  return argv;
}

std::vector<std::string> raw_pcm_piece_arguments(const std::string& source,
                                                 const std::string& codec,
                                                 const std::optional<std::string>& sample_rate,
                                                 SampleSpan span, int64_t rate_hz) {
  Arguments argv = start_vector(source, {}, piece_input(span, rate_hz));
  argv.insert(argv.end(), {"-map", "0:a:0", "-c:a", codec});
  add_sample_rate(argv, sample_rate);
  add_filters(argv, span_filter(span, std::numeric_limits<uint64_t>::max()));
  argv.insert(argv.end(), {"-f", raw_format_of(codec), "pipe:1"});
  return argv;
}

std::string piece_list(const std::vector<std::string>& entries) {
  std::string list = "ffconcat version 1.0\n";
  for (const std::string& name : entries) {
    std::string quoted;
    for (char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    list += "file '" + quoted + "'\n";
  }
  return list;
}

std::vector<std::string> join_arguments(const std::string& list, const std::string& source,
                                        const std::string& output,
                                        const std::map<std::string, std::string>& metadata,
                                        PictureStream picture) {
  // The list is ours and names our pieces alone, beside it.
  Arguments argv = {FFMPEG, "-f", "concat", "-safe", "0", "-i", ffmpeg_path_arg(list)};
  argv.insert(argv.end(), {"-reinit_filter", "0", "-i", ffmpeg_path_arg(source)});
  if (picture == PictureStream::Copy) argv.insert(argv.end(), {"-map", "1:v:0?"});
  argv.insert(argv.end(),
              {"-map", "0:a:0", "-c", "copy", "-movflags", "+faststart", "-map_metadata", "1"});
  add_tag_pairs(argv, Writer::Alac, metadata);
  finish_vector(argv, output);
  return argv;
}

std::vector<std::string> first_frame_arguments(const std::string& path, const std::string& codec) {
  Arguments argv = sample_arguments(path, codec);
  argv.insert(argv.end() - 1, {"-frames:a", "1"});
  return argv;
}

namespace {

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Lines of ffmpeg's log that open a block of information, whose indented lines follow.
bool opens_information(const std::string& line) {
  return starts_with(line, "ffmpeg version ") || starts_with(line, "Input #") ||
         starts_with(line, "Output #") || starts_with(line, "Stream mapping:");
}

// Lines that report progress, ask for keys or tell what ffmpeg chose, never a fault.
bool is_chatter(const std::string& line) {
  return starts_with(line, "size=") || starts_with(line, "frame=") || starts_with(line, "video:") ||
         starts_with(line, "Press [q]") || starts_with(line, "Last message repeated") ||
         starts_with(line, "Guessed Channel Layout for Input Stream") ||
         line.find("] Starting second pass: moving the moov atom") != std::string::npos ||
         // A piece of ours is named ".part", never ".m4a", so that no run takes it for a source.
         line.find("] Warning, extension is not .m4a nor .m4v") != std::string::npos ||
         (starts_with(line, "[alac ") && line.find("] encoding as ") != std::string::npos);
}

// "[mov @ 0x55d0c2]" names the instance by its address, "[aac @ 0000000000c83980]" on Windows;
// the same fault from another instance is the same line to a reader.
std::string without_address(const std::string& line) {
  const size_t at = line.find(" @ ");
  if (line.empty() || line[0] != '[' || at == std::string::npos) return line;
  size_t digits = at + 3;
  if (line.compare(digits, 2, "0x") == 0) digits += 2;
  const size_t close = line.find_first_not_of("0123456789abcdefABCDEF", digits);
  if (close == std::string::npos || close == digits || line[close] != ']') return line;
  return line.substr(0, at) + line.substr(close);
}

struct CountedLine {
  std::string text;
  int count;
};

}  // namespace

std::string ffmpeg_error_lines(const std::string& log) {
  constexpr size_t MAX_LINES = 12;
  std::vector<CountedLine> lines;
  bool in_information = false;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    start = end + 1;
    bool indented = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (opens_information(line)) in_information = true;
    else if (!indented) in_information = false;
    if (in_information || is_chatter(line) || line.find_first_not_of(" \t") == std::string::npos)
      continue;
    std::string text = without_address(line);
    auto same = std::find_if(lines.begin(), lines.end(),
                             [&](const CountedLine& l) { return l.text == text; });
    if (same != lines.end()) ++same->count;
    else lines.push_back({text, 1});
  }
  std::string out;
  for (size_t i = 0; i < lines.size() && i < MAX_LINES; ++i) {
    out += lines[i].text;
    if (lines[i].count > 1)
      out.append(" (").append(std::to_string(lines[i].count)).append(" times)");
    out += '\n';
  }
  if (lines.size() > MAX_LINES)
    out.append("(")
        .append(std::to_string(lines.size() - MAX_LINES))
        .append(" more lines left out)\n");
  return out;
}

bool changes_format_mid_stream(const std::string& log) {
  // What the audio buffer source says with filters not reinitialised (-reinit_filter 0).
  return log.find("Changing audio frame properties on the fly is not supported") !=
         std::string::npos;
}

std::string first_ffmpeg_error(const std::string& log) {
  const std::string lines = ffmpeg_error_lines(log);
  std::string first = lines.substr(0, lines.find('\n'));
  // "[NULL] Requested output format…": the part's name, its address folded away above, is
  // ffmpeg's own and tells a reader nothing.
  const size_t close = first.find("] ");
  if (first.rfind('[', 0) == 0 && close != std::string::npos && first.find(' ') == close + 1)
    first.erase(0, close + 2);
  return trim_white_space(first);
}

}  // namespace tessalind
