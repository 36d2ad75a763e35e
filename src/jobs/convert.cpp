#include "convert.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "byte_order.h"
#include "chunk_store.h"
#include "ffmpeg.h"
#include "file_io.h"
#include "interrupt.h"
#include "output_check.h"
#include "paths.h"
#include "progress.h"
#include "tag_editor.h"
#include "tag_transfer.h"
#include "text.h"
#include "verify.h"
#include "wav_format.h"
#include "wav_tags.h"

namespace tessalind {
namespace {

// What one attempt prints around its ffmpeg run.
struct AttemptLines {
  std::vector<const char*> before;
  const char* success;
  const char* failure;
};

// One ffmpeg run of a job. Standard error is captured to show after a failure, or discarded;
// standard output holds the source's hash when the run makes one.
struct Attempt {
  std::vector<std::string> arguments;
  Capture err;
  const AttemptLines& lines;
  Capture out = Capture::Discard;
  FileHandle out_file = NO_FILE;  // the file that takes standard output, when one does
};

// The retry policy. A job runs its attempts in order until one succeeds; an ffmpeg that
// cannot be started ends the job at once, as a second attempt would fail the same way.
//
// WAV to ALAC: with the picture stream copied, then, when the source has one, without it.
// An MP4 cannot hold every picture a WAV may carry (a GIF, say), and then the whole run
// fails; the audio and tags are worth more than the picture stream.
const AttemptLines ALAC_WITH_PICTURE = {
    {"  Executing ALAC conversion..."},
    "  ✅ ALAC conversion successful!",
    "  ❌ ALAC conversion failed",
};
const AttemptLines ALAC_WITHOUT_PICTURE = {
    {"  Retrying without embedded cover art...", "  Executing ALAC conversion..."},
    ALAC_WITH_PICTURE.success,
    ALAC_WITH_PICTURE.failure,
};
// M4A to WAV: with the tags passed on, then the audio alone.
const AttemptLines WAV_WITH_TAGS = {
    {"  Executing high-quality conversion with metadata..."},
    "  ✅ WAV conversion successful! (with metadata, no cover art)",
    "  ❌ Metadata-preserving conversion failed",
};
const AttemptLines WAV_AUDIO_ONLY = {
    {"  Falling back to basic conversion..."},
    "  ✅ WAV conversion successful! (audio only)",
    "  ❌ Basic conversion also failed",
};

// What the output must hold to count as the source converted: unknown facts are not checked.
struct Expectation {
  std::string codec;  // of the format written
  int channels = 0;
  int64_t sample_rate = 0;
  std::optional<int64_t> sample_frames;
  int64_t frame_tolerance = 0;
};

// A lossy decoder may give up to a codec frame more or less than the source's count, for the
// encoder's delay and padding; two frames of the largest common size cover every codec.
constexpr int64_t LOSSY_FRAME_TOLERANCE = 2 * 1152;

bool is_pcm(const std::string& codec) { return codec.rfind("pcm_", 0) == 0; }

// How many sample frames the output may hold more or fewer than the probe counted.
int64_t frame_tolerance_for(const std::string& codec) {
  if (codec == "alac") return 0;
  // ffprobe counts a PCM file cut in the middle of a frame as one frame more than it holds.
  if (is_pcm(codec)) return 1;
  return LOSSY_FRAME_TOLERANCE;
}

Expectation expectation_of(const std::optional<AudioInfo>& audio_info, const Format& target) {
  Expectation expected;
  expected.codec = target.codec;
  if (!audio_info) return expected;
  expected.channels = audio_info->channels;
  if (audio_info->sample_rate) expected.sample_rate = std::atoll(audio_info->sample_rate->c_str());
  expected.sample_frames = audio_info->sample_frames;
  expected.frame_tolerance = frame_tolerance_for(audio_info->codec);
  return expected;
}

// Why the output is not the whole source, read from its headers and sample tables; empty when
// it is.
std::string why_not_whole(const std::string& output_path, const Expectation& expected) {
  std::string error;
  OutputFacts facts;
  if (!read_output_facts(output_path, &facts, &error)) return "the output is not whole: " + error;
  if (facts.audio_streams == 0) return "the output holds no audio stream";
  if (facts.codec != expected.codec)
    return "the output holds " + facts.codec + " audio, not " + expected.codec;
  if (facts.audio_streams > 1)
    return "the output holds " + std::to_string(facts.audio_streams) + " audio streams";
  if (expected.channels > 0 && facts.channels != expected.channels)
    return "the output holds " + std::to_string(facts.channels) + " of " +
           std::to_string(expected.channels) + " channels";
  if (expected.sample_rate > 0 && facts.sample_rate != expected.sample_rate)
    return "the output runs at " + std::to_string(facts.sample_rate) + " Hz, not " +
           std::to_string(expected.sample_rate) + " Hz";
  if (expected.sample_frames &&
      std::llabs(facts.sample_frames - *expected.sample_frames) > expected.frame_tolerance)
    return "the output holds " + grouped(facts.sample_frames) + " of " +
           grouped(*expected.sample_frames) + " sample frames";
  return "";
}

// The PCM codec and width of the WAV an M4A becomes.
struct SampleFormat {
  const char* codec;
  int bits;
};

// Depths between the PCM widths round up, so no bit of a 20-bit or 32-bit source is lost.
SampleFormat sample_format_for(const std::optional<AudioInfo>& audio_info) {
  int depth = audio_info ? audio_info->bit_depth : 16;
  if (depth >= 17 && depth <= 24) return {"pcm_s24le", 24};
  if (depth >= 25 && depth <= 32) return {"pcm_s32le", 32};
  return {"pcm_s16le", 16};
}

std::optional<std::string> sample_rate_of(const std::optional<AudioInfo>& audio_info) {
  return audio_info ? audio_info->sample_rate : std::nullopt;
}

bool is_float(const std::string& sample_fmt) {
  return sample_fmt == "flt" || sample_fmt == "fltp" || sample_fmt == "dbl" || sample_fmt == "dblp";
}

void announce(const std::string& path, const std::string& output_path, const Metadata& metadata,
              Report& report) {
  report.line("Converting: " + last_component(path));
  if (auto title = metadata.find("title"); title != metadata.end())
    report.line("  Title: " + title->second);
  auto album_artist = metadata.find("albumartist");
  if (album_artist == metadata.end()) album_artist = metadata.find("album_artist");
  if (album_artist != metadata.end()) report.line("  Album Artist: " + album_artist->second);
  report.line("  Output: " + last_component(output_path));
}

// Claims the output name and announces the job; false, after its lines, when no name can be
// claimed. From here until the job's block is printed, an interrupt removes the claimed file.
bool begin_job(Job& job, Report& report) {
  std::string error;
  {
    HeldInterrupts held;
    if (claim_output_path(job.source, job.format->target, &job.output, &error))
      remove_on_interrupt(job.output);
  }
  if (!error.empty()) {
    report.line("Converting: " + last_component(job.source));
    report.line("  ❌ Error occurred: " + error);
    return false;
  }
  announce(job.source, job.output, job.facts.metadata, report);
  return true;
}

// A job that failed leaves nothing of its own behind: the file it claimed is removed, and
// only that one.
bool end_job(Job& job, bool succeeded, Report& report) {
  job.succeeded = succeeded;
  if (succeeded) return true;
  std::string error;
  if (!remove_file(job.output, &error)) report.line("  ❌ Error occurred: " + error);
  forget_on_interrupt(job.output);
  return false;
}

// The details line: the first line follows the prefix, the rest stand as they are. `why` is
// our own finding, ffmpeg's fault lines follow it.
void print_error_details(const std::string& why, const std::string& ffmpeg_log, Report& report) {
  if (why.empty() && ffmpeg_log.empty()) return;
  std::string details = ffmpeg_error_lines(ffmpeg_log);
  // A log of nothing but ffmpeg's banner still says something went wrong somewhere, unless
  // our own finding says what.
  if (details.empty() && why.empty()) details = ffmpeg_log;
  if (!why.empty()) details = why + "\n" + details;
  report.line("  Error details: " + trim_white_space(details));
}

// Why a run that could start did not leave the output whole; empty when it did.
std::string why_it_failed(const ChildResult& run, const std::string& output_path,
                          const Expectation& expected) {
  if (run.signal != 0) return "ffmpeg was ended by " + describe_signal(run.signal);
  // ffmpeg exits 0 after some failed writes (its trailer on a full disk), so its word
  // alone proves nothing.
  if (run.exit_status == 0) return why_not_whole(output_path, expected);
  return "";
}

// Whether the next attempt could end otherwise. Each drops something the output's header
// holds (a picture stream, tags), so only a run that failed before writing any audio is
// worth another; a run stopped by a signal, or one that failed or was found wanting after
// the audio went through, would fail again after the same long decode.
bool worth_another_attempt(const ChildResult& run) {
  if (run.signal != 0 || run.exit_status == 0) return false;
  StatsReader stats;
  std::optional<FfmpegProgress> last = read_stats(stats, run.err + "\n");
  return !last || !last->seconds || *last->seconds <= 0;
}

// Runs one attempt's ffmpeg, reporting where it stands from its statistics lines while it
// runs; false, with *error set, when it cannot be started.
bool run_attempt(const Attempt& attempt, const Expectation& expected, const Runner& runner,
                 Report& report, ChildResult* run, std::string* error) {
  const double total_seconds =
      expected.sample_frames && expected.sample_rate > 0
          ? static_cast<double>(*expected.sample_frames) / static_cast<double>(expected.sample_rate)
          : 0;
  ChildRequest request{attempt.arguments, attempt.out, attempt.err, {}, attempt.out_file};
  if (attempt.err == Capture::Discard || total_seconds <= 0) return runner(request, run, error);
  RunProgress progress;
  progress.total_seconds = total_seconds;
  progress.started = std::chrono::steady_clock::now();
  StatsReader stats;
  request.watch_err = [&](std::string_view bytes) {
    if (std::optional<FfmpegProgress> now = read_stats(stats, bytes)) {
      progress.now = *now;
      report.progress(progress);
    }
  };
  const bool started = runner(request, run, error);
  report.end_progress();
  return started;
}

// The attempt as it runs when its output is verified: the source hashed on the way.
Attempt hashing_source(Attempt attempt, const std::optional<SampleCheck>& check) {
  if (!check) return attempt;
  attempt.arguments = with_source_hash(std::move(attempt.arguments), check->codec);
  attempt.out = Capture::Strict;
  return attempt;
}

// Runs the attempts in order, with their lines; true after the first run that leaves the
// output proven whole and, with a check, its samples the source's, whose hash goes into
// *source_hash when asked for.
bool execute_conversion(const std::vector<Attempt>& attempts, const std::string& output_path,
                        const Expectation& expected, const std::optional<SampleCheck>& check,
                        const Runner& runner, Report& report, std::string* source_hash = nullptr) {
  for (const Attempt& planned : attempts) {
    const Attempt attempt = hashing_source(planned, check);
    for (const char* line : attempt.lines.before) report.line(line);
    ChildResult run;
    std::string error;
    if (!run_attempt(attempt, expected, runner, report, &run, &error)) {
      report.line("  ❌ Error occurred: " + error);
      return false;
    }
    const std::string why = why_it_failed(run, output_path, expected);
    if (run.exit_status == 0 && why.empty()) {
      // A sample that differs is no success: the success line waits for the comparison, and
      // no other attempt would write other samples.
      std::string verified;
      if (check && !verify_output(output_path, *check, run.out, runner, &verified, report))
        return false;
      report.line(attempt.lines.success);
      if (!verified.empty()) report.line(verified);
      if (source_hash) *source_hash = read_sample_hash(run.out).value_or("");
      return true;
    }
    report.line(attempt.lines.failure);
    print_error_details(why, run.err, report);
    if (!worth_another_attempt(run)) return false;
  }
  return false;
}

// The channel layout to give the ALAC stream so that no channel is mixed or dropped; none
// when the source's own layout is ALAC's.
std::optional<std::string> relabel_for(const AudioInfo& info, Report& report) {
  std::string alac_layout = alac_channel_layout(info.channels);
  if (alac_layout.empty() || info.channel_layout == alac_layout) return std::nullopt;
  // Without a layout ffmpeg takes mono or stereo for one or two channels, as ALAC does.
  if (info.channel_layout.empty() && info.channels <= 2) return std::nullopt;
  std::string source_layout =
      info.channel_layout.empty() ? "no layout given" : "layout " + info.channel_layout;
  report.line("  Note: the " + std::to_string(info.channels) + " channels (" + source_layout +
              ") are stored under ALAC's layout " + alac_layout + ", every sample unchanged");
  return alac_layout;
}

// Tells what ALAC cannot hold of the source; false when the job cannot go on.
bool check_alac_limits(const std::optional<AudioInfo>& audio_info, Report& report) {
  if (!audio_info) return true;
  if (audio_info->channels > ALAC_MAX_CHANNELS) {
    report.line("  ❌ ALAC holds at most " + std::to_string(ALAC_MAX_CHANNELS) +
                " channels; this file has " + std::to_string(audio_info->channels));
    return false;
  }
  // A lossy source's decoded samples have no depth of their own to lose.
  if (!is_lossy(*audio_info) && (audio_info->bit_depth > 24 || is_float(audio_info->sample_fmt))) {
    report.line("  Note: ALAC holds at most 24 bits; this " + audio_info->bit_depth_text + "-bit" +
                (is_float(audio_info->sample_fmt) ? " float" : "") + " source is stored as 24-bit");
  }
  return true;
}

// The width a PCM decoder reads: 32 for "pcm_s32le", 8 for "pcm_u8".
int container_bits_of(const std::string& decoder) {
  const std::size_t digits = decoder.find_first_of("0123456789");
  return digits == std::string::npos ? 0 : std::atoi(decoder.c_str() + digits);
}

// Says where the source's own header overrules ffmpeg's reading of it.
void tell_header_reading(const AudioInfo& info, Report& report) {
  if (info.input_decoder.empty()) return;
  std::string line =
      std::string("  Note: ")
          .append(std::to_string(info.bit_depth))
          .append(is_float(info.sample_fmt) ? "-bit float samples" : "-bit integer samples");
  const int container = container_bits_of(info.input_decoder);
  if (container != info.bit_depth)
    line.append(" in ").append(std::to_string(container)).append("-bit containers");
  line.append(", as the WAV header says (ffprobe reads them as ")
      .append(info.probed_codec)
      .append(")");
  report.line(line);
}

// Whether the WAV written from this source may pass 4 GiB, with room for its header and tags;
// unknown facts may.
WavSize wav_size_for(const std::optional<AudioInfo>& info, int bits) {
  constexpr long double RIFF_LIMIT = 4294967295.0L - (64u << 20);
  if (!info || !info->sample_frames || info->channels <= 0) return WavSize::MayPass4GiB;
  const long double bytes =
      static_cast<long double>(*info->sample_frames) * info->channels * (bits / 8);
  return bytes > RIFF_LIMIT ? WavSize::MayPass4GiB : WavSize::Riff;
}

// The proof that the output is still whole after its tag step; `kind` names it ("ALAC").
bool proven_after_tags(const std::string& output_path, const Expectation& expected,
                       const char* kind, Report& report) {
  std::string why = why_not_whole(output_path, expected);
  if (why.empty()) return true;
  report.line(std::string("  ❌ The ") + kind + " file was damaged while its metadata was written");
  print_error_details(why, "", report);
  return false;
}

// How an ALAC output is compared with its WAV: at the depth ffmpeg's encoder stores, 16 bits
// from 8- or 16-bit samples and 24 from anything wider, which is exact for every source of
// 24 bits or fewer; a lossy source (MP3 in a WAV) as decoded.
std::optional<SampleCheck> alac_check(const Job& job) {
  if (!job.verify) return std::nullopt;
  const std::optional<AudioInfo>& info = job.facts.audio_info;
  if (!info) return SampleCheck{"pcm_s24le", "", ""};
  const std::string& format = info->sample_fmt;
  if (format == "u8" || format == "u8p" || format == "s16" || format == "s16p")
    return SampleCheck{"pcm_s16le", "", ""};
  if (is_lossy(*info)) return SampleCheck{"pcm_s24le", " as decoded", ""};
  const bool reduced = info->bit_depth > 24 || is_float(format);
  return SampleCheck{"pcm_s24le", reduced ? " at 24 bits" : "", ""};
}

// How a WAV output is compared with its M4A: in the WAV's own PCM; a lossy source as decoded.
std::optional<SampleCheck> wav_check(const Job& job, const char* codec) {
  if (!job.verify) return std::nullopt;
  const std::optional<AudioInfo>& info = job.facts.audio_info;
  return SampleCheck{codec, info && is_lossy(*info) ? " as decoded" : "", ""};
}

// Says that only the first of several audio tracks goes into the WAV.
void tell_tracks(const Job& job, Report& report) {
  if (job.facts.audio_streams <= 1) return;
  report.line(std::string("  Note: this file holds ")
                  .append(std::to_string(job.facts.audio_streams))
                  .append(" audio tracks; only the first is in the WAV"));
}

// The store of the source's chunks for the way back: every piece but the samples, the hash of
// the whole file and of its samples as the conversion run hashed them; none, with *why_not set,
// when it cannot be kept.
std::optional<ChunkStore> chunks_to_keep(const std::string& source,
                                         const std::optional<SampleCheck>& check,
                                         const std::string& sample_hash, const Runner& runner,
                                         std::string* why_not) {
  std::optional<std::vector<WavPiece>> pieces = read_wav_pieces(source);
  if (!pieces) {
    *why_not = "the WAV's chunks cannot be read";
    return std::nullopt;
  }
  if (kept_bytes(*pieces) > MAX_STORE_BYTES) {
    const WavPiece* largest = largest_piece(*pieces);
    *why_not = "the WAV's chunks take " + grouped(static_cast<int64_t>(kept_bytes(*pieces))) +
               " bytes, more than 16 MiB; the largest is '" + piece_name(*largest) + "', " +
               grouped(static_cast<int64_t>(largest->length)) + " bytes";
    return std::nullopt;
  }
  ChunkStore store;
  std::string error;
  if (!read_piece_bytes(source, &*pieces, &error) ||
      !file_sha256(source, runner, &store.file_sha256, &error)) {
    *why_not = error;
    return std::nullopt;
  }
  if (header_sizes(*pieces) == HeaderSizes::Damaged) {
    *why_not = "the WAV's sizes do not fit the file: a chunk is cut short or runs past its end";
    return std::nullopt;
  }
  store.pieces = std::move(*pieces);
  if (check && !sample_hash.empty()) {
    store.sample_codec = check->codec;
    store.sample_sha256 = sample_hash;
  }
  return store;
}

// The store of the original WAV's chunks this M4A keeps; none without one, or, after a line
// saying so, when it is damaged.
std::optional<ChunkStore> kept_store(const std::string& m4a, Report& report) {
  if (!TAG_EDITOR_AVAILABLE) return std::nullopt;
  std::optional<std::string> bytes;
  std::string error;
  // A file TagLib cannot read gets today's conversion, which tells what is wrong with it.
  if (!read_m4a_data(m4a, STORE_ATOM, &bytes, &error) || !bytes) return std::nullopt;
  std::optional<ChunkStore> store = parse_store(*bytes);
  // We never keep a store no size can make whole; one that says so was made elsewhere.
  if (store && header_sizes(store->pieces) == HeaderSizes::Damaged) store.reset();
  if (!store)
    report.line(
        "  Note: the original WAV's chunks kept in this file are damaged; the WAV is "
        "written without them");
  return store;
}

// How a restored WAV's samples are written.
struct Restoration {
  RestoreChoices choices;
  std::string codec;            // the PCM ffmpeg decodes to, which the samples are hashed as
  std::string raw_format;       // ffmpeg's raw muxer for that PCM
  int bits = 16;                // the width each sample takes in the file
  bool same_format = true;      // the samples are in the original's own format
  bool tags_edited = false;     // the M4A's tags changed after the conversion
  std::string source_format;    // the original's sample format, as a line names it
  uint64_t expected_bytes = 0;  // of the samples, as the probe counted them
};

// The raw PCM of integer samples this wide, as ffmpeg names its codec and muxer.
std::optional<std::pair<std::string, std::string>> raw_pcm_for(int container_bits) {
  switch (container_bits) {
    case 16:
    case 24:
    case 32: {
      const std::string width = std::to_string(container_bits);
      return std::pair<std::string, std::string>{"pcm_s" + width + "le", "s" + width + "le"};
    }
  }
  return std::nullopt;
}

// The sample format a "fmt " chunk's body declares, as a line names it: "32-bit float", "A-law".
std::string format_name(const std::string& body) {
  if (std::optional<WavSampleFormat> format = parse_fmt_chunk(body))
    return std::to_string(format->valid_bits) + "-bit" + (format->is_float ? " float" : "");
  const auto* bytes = reinterpret_cast<const uint8_t*>(body.data());
  uint16_t tag = body.size() >= 2 ? le16(bytes) : 0;
  if (tag == 0xFFFE && body.size() >= 26) tag = le16(bytes + 24);
  if (tag == 6) return "A-law";
  if (tag == 7) return "μ-law";
  char text[32];
  std::snprintf(text, sizeof text, "format 0x%04X", tag);
  return text;
}

// ALAC holds signed integer samples of 16 to 24 bits as they were. Anything else (8-bit
// samples, which it holds widened, wider or float ones, which it cuts), or audio that no longer
// has the original's rate and channels, comes back in the PCM of the plain way back.
bool holds_as_written(const std::optional<WavSampleFormat>& format, const AudioInfo& info,
                      uint32_t rate) {
  return format && !format->is_float && format->valid_bits <= 24 &&
         raw_pcm_for(format->container_bits) && format->channels == info.channels &&
         info.sample_rate && std::to_string(rate) == *info.sample_rate && !is_lossy(info);
}

// The "fmt " chunk of PCM in another format than the original's: its own layout kept where it
// gave one.
std::string replacement_fmt(const std::string& body, const AudioInfo& info, uint32_t rate,
                            int bits) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(body.data());
  const bool was_extensible = body.size() >= 24 && le16(bytes) == 0xFFFE;
  const uint32_t mask = was_extensible       ? le32(bytes + 20)
                        : info.channels == 1 ? 0x4
                        : info.channels == 2 ? 0x3
                                             : 0;
  const bool extensible = was_extensible || info.channels > 2 || bits > 16;
  return pcm_fmt_chunk(info.channels, rate, bits, extensible, mask);
}

// Whether the M4A's tags or cover are no longer the ones the tag step wrote with the store: a
// cover added or replaced since then goes into the WAV as an edited tag would.
bool tags_edited_since(const std::string& m4a, const ChunkStore& store) {
  M4aTags tags;
  std::string error;
  return read_m4a_tags(m4a, &tags, &error) && tag_checksum(tags) != store.tag_checksum;
}

// How the original comes back from this M4A; none, after a line saying why, when it cannot.
std::optional<Restoration> plan_restoration(const Job& job, const ChunkStore& store,
                                            Report& report) {
  const std::optional<AudioInfo>& info = job.facts.audio_info;
  const std::optional<std::string> body = stored_fmt_body(store);
  if (!info || !body || body->size() < 16) return std::nullopt;
  Restoration plan;
  const uint32_t rate = le32(reinterpret_cast<const uint8_t*>(body->data()) + 4);
  const std::optional<WavSampleFormat> format = parse_fmt_chunk(*body);
  plan.same_format = holds_as_written(format, *info, rate);
  plan.source_format = format_name(*body);
  if (plan.same_format) {
    const auto raw = raw_pcm_for(format->container_bits);
    plan.codec = raw->first;
    plan.raw_format = raw->second;
    plan.bits = format->container_bits;
  } else {
    const SampleFormat pcm = sample_format_for(info);
    plan.codec = pcm.codec;
    plan.raw_format = plan.codec.substr(4);
    plan.bits = pcm.bits;
    const uint32_t own_rate = info->sample_rate ? std::atol(info->sample_rate->c_str()) : rate;
    plan.choices.fmt_chunk = replacement_fmt(*body, *info, own_rate, plan.bits);
  }
  plan.tags_edited = tags_edited_since(job.source, store);
  plan.choices.without_tag_chunks = plan.tags_edited;
  plan.expected_bytes = info->sample_frames
                            ? static_cast<uint64_t>(*info->sample_frames) * info->channels *
                                  static_cast<uint64_t>(plan.bits / 8)
                            : stored_sample_bytes(store);
  if (!restored_wav(store, plan.choices, plan.expected_bytes)) {
    report.line(
        "  Note: the original WAV's chunks are left out: with these samples it would "
        "pass 4 GiB, which its RIFF header cannot hold");
    return std::nullopt;
  }
  return plan;
}

// Writes all the bytes at the offset; false, with *error set, when it cannot.
bool write_all(FileHandle file, uint64_t offset, const std::string& bytes, std::string* error) {
  return write_exactly(file, static_cast<int64_t>(offset), bytes.data(), bytes.size(), error);
}

// The restored WAV's pieces around the samples the run wrote after `before`: the sizes made to
// fit them. Empty when it went well, else why not.
std::string finish_restored(FileHandle file, const ChunkStore& store, const RestoreChoices& choices,
                            std::size_t before_size) {
  std::string error;
  int64_t length = 0;
  if (!file_length(file, &length, &error)) return "the output's length is unknown: " + error;
  const uint64_t samples = static_cast<uint64_t>(length) - before_size;
  const std::optional<RestoredWav> wav = restored_wav(store, choices, samples);
  if (!wav) return "the WAV passes 4 GiB, which its RIFF header cannot hold";
  if (!write_all(file, 0, wav->before, &error) ||
      !write_all(file, before_size + samples, wav->after, &error))
    return "the WAV's chunks could not be written: " + error;
  return "";
}

// One pass over the samples: the pieces before them written first, ffmpeg's raw samples straight
// into the file after them, then the pieces after and the sizes. The run's standard error holds
// the source's hash when checked.
bool write_restored(const Job& job, const ChunkStore& store, const Restoration& plan,
                    const std::optional<SampleCheck>& check, const Expectation& expected,
                    const Runner& runner, Report& report, ChildResult* run) {
  std::string error;
  FileHandle file = NO_FILE;
  if (!open_file(job.output, true, &file, &error)) {
    report.line("  ❌ Error occurred: cannot open " + job.output + ": " + error);
    return false;
  }
  // Its length is the same whatever the samples' length; their sizes are set when it is known.
  const std::string before = restored_wav(store, plan.choices, plan.expected_bytes)->before;
  if (!write_all(file, 0, before, &error) ||
      !set_file_position(file, static_cast<int64_t>(before.size()), &error)) {
    close_file(file);
    report.line("  ❌ Error occurred: cannot write " + job.output + ": " + error);
    return false;
  }
  Attempt attempt{raw_pcm_arguments(job.source, plan.codec, plan.raw_format,
                                    sample_rate_of(job.facts.audio_info)),
                  Capture::Lossy, WAV_WITH_TAGS};
  // Standard output is the file, so the source's hash goes to standard error.
  if (check) attempt.arguments = with_source_hash(attempt.arguments, check->codec, "pipe:2");
  attempt.out_file = file;
  for (const char* line : attempt.lines.before) report.line(line);
  const bool started = run_attempt(attempt, expected, runner, report, run, &error);
  std::string why;
  if (started && run->signal == 0 && run->exit_status == 0)
    why = finish_restored(file, store, plan.choices, before.size());
  close_file(file);
  if (!started) {
    report.line("  ❌ Error occurred: " + error);
    return false;
  }
  if (why.empty()) why = why_it_failed(*run, job.output, expected);
  if (run->exit_status == 0 && why.empty()) return true;
  report.line(attempt.lines.failure);
  print_error_details(why, without_sample_hash(run->err), report);
  return false;
}

// The proof of the restored samples: a file that is the original again holds the samples the
// original was hashed with, when this run hashed its source the same way; else they are
// decoded and compared as every output's are. False after reporting a failed check.
bool verify_restored(const Job& job, const ChunkStore& store, const SampleCheck& check,
                     bool identical, const ChildResult& run, const Runner& runner,
                     std::string* verified, Report& report) {
  const std::optional<std::string> hash = read_sample_hash(run.err);
  if (identical && hash && store.sample_codec == check.codec && store.sample_sha256 == *hash) {
    *verified = verified_line(check, *hash);
    return true;
  }
  return verify_output(job.output, check, run.err, runner, verified, report);
}

// M4A to WAV when the M4A keeps the original's chunks: the WAV written from them around the
// decoded samples, proven whole, its samples verified and its bytes compared with the
// original's; the tag chunks written anew by the tag step when the tags were edited.
bool restore_original(const Job& job, const ChunkStore& store, const Restoration& plan,
                      const Runner& runner, Report& report) {
  report.line("  Using " + std::to_string(plan.bits) + "-bit PCM format");
  tell_tracks(job, report);
  report.line("  Restoring the original WAV: " + kept_summary(store.pieces));
  if (!plan.same_format) {
    report.line("  Note: the audio format differs from the original: its " + plan.source_format +
                " samples come back as " + std::to_string(plan.bits) +
                "-bit PCM, its other chunks as they were");
  }
  if (plan.tags_edited) {
    report.line(
        "  Note: the tags were edited after the conversion: the WAV's tag chunks are "
        "written from them, every other chunk as it was");
  }
  const bool unfinished = header_sizes(store.pieces) == HeaderSizes::Unfinished;
  if (unfinished) {
    report.line(
        "  Note: the original WAV's header never gave its true sizes (a recording not "
        "finished, or a file cut short); they are set to fit its samples");
  }
  const Expectation expected = expectation_of(job.facts.audio_info, target_of(*job.format));
  std::optional<SampleCheck> check = wav_check(job, plan.codec.c_str());
  if (check) check->decoder = plan.codec;
  ChildResult run;
  if (!write_restored(job, store, plan, check, expected, runner, report, &run)) return false;
  // Only a file in the original's format and tags can be the original again.
  const bool may_be_identical = plan.same_format && !plan.tags_edited && !unfinished;
  std::string file_hash, error;
  if (may_be_identical && !file_sha256(job.output, runner, &file_hash, &error)) {
    report.line("  ❌ Verification failed: the written file could not be read");
    report.line("  Error details: " + error);
    return false;
  }
  const bool identical = may_be_identical && file_hash == store.file_sha256;
  std::string verified;
  if (check && !verify_restored(job, store, *check, identical, run, runner, &verified, report))
    return false;
  report.line(WAV_WITH_TAGS.success);
  if (!verified.empty()) report.line(verified);
  if (identical) {
    report.line("  ✓ Identical to the original WAV (SHA-256 " + file_hash.substr(0, 16) + "…)");
  } else if (may_be_identical) {
    report.line("  Note: the WAV differs from the original (SHA-256 " + file_hash.substr(0, 16) +
                "…, the original's " + store.file_sha256.substr(0, 16) + "…)");
  }
  if (!plan.tags_edited || !TAG_EDITOR_AVAILABLE) return true;
  if (!run_wav_tag_step(job.source, job.output, report)) return false;
  return proven_after_tags(job.output, expected, "WAV", report);
}

// WAV to ALAC: with the picture stream copied, then, when the source has one, without it; then
// the tag step and the proof after it.
bool wav_to_alac(const Job& job, const Runner& runner, Report& report) {
  const std::optional<AudioInfo>& info = job.facts.audio_info;
  if (info) tell_header_reading(*info, report);
  if (!check_alac_limits(info, report)) return false;
  const std::string decoder = info ? info->input_decoder : "";
  std::optional<std::string> relabel = info ? relabel_for(*info, report) : std::nullopt;
  std::optional<std::string> rate = sample_rate_of(info);
  const Metadata& metadata = job.facts.metadata;
  std::vector<Attempt> attempts = {{alac_arguments(job.source, job.output, rate, relabel, metadata,
                                                   PictureStream::Copy, decoder),
                                    Capture::Lossy, ALAC_WITH_PICTURE}};
  if (job.facts.has_picture) {
    attempts.push_back({alac_arguments(job.source, job.output, rate, relabel, metadata,
                                       PictureStream::Leave, decoder),
                        Capture::Lossy, ALAC_WITHOUT_PICTURE});
  }
  const Expectation expected = expectation_of(info, target_of(*job.format));
  std::string source_hash;
  if (!execute_conversion(attempts, job.output, expected, alac_check(job), runner, report,
                          &source_hash))
    return false;
  if (!TAG_EDITOR_AVAILABLE) return true;
  std::string not_kept;
  std::optional<ChunkStore> store =
      chunks_to_keep(job.source, alac_check(job), source_hash, runner, &not_kept);
  if (!run_tag_step(job.source, job.output, store ? &*store : nullptr, report)) return false;
  if (!not_kept.empty()) report.line("  Not kept for the way back: " + not_kept);
  return proven_after_tags(job.output, expected, "ALAC", report);
}

// M4A to WAV: the original WAV again when the M4A keeps its chunks; else with the tags passed
// on, then the audio alone; then the WAV's tag step and the same proof after it.
bool alac_to_wav(const Job& job, const Runner& runner, Report& report) {
  report.line("  Note: WAV format does not support embedded cover art");
  if (std::optional<ChunkStore> store = kept_store(job.source, report)) {
    if (std::optional<Restoration> plan = plan_restoration(job, *store, report))
      return restore_original(job, *store, *plan, runner, report);
  }
  SampleFormat format = sample_format_for(job.facts.audio_info);
  report.line("  Using " + std::to_string(format.bits) + "-bit PCM format");
  tell_tracks(job, report);
  std::optional<std::string> rate = sample_rate_of(job.facts.audio_info);
  const WavSize size = wav_size_for(job.facts.audio_info, format.bits);
  const std::vector<Attempt> attempts = {
      {wav_arguments(job.source, job.output, format.codec, rate, job.facts.metadata, size),
       Capture::Lossy, WAV_WITH_TAGS},
      {basic_wav_arguments(job.source, job.output, format.codec, rate, size), Capture::Discard,
       WAV_AUDIO_ONLY},
  };
  const Expectation expected = expectation_of(job.facts.audio_info, target_of(*job.format));
  if (!execute_conversion(attempts, job.output, expected, wav_check(job, format.codec), runner,
                          report))
    return false;
  if (!TAG_EDITOR_AVAILABLE) return true;
  if (!run_wav_tag_step(job.source, job.output, report)) return false;
  return proven_after_tags(job.output, expected, "WAV", report);
}

// The output takes its source's modification time, as lossless encoders do, last of all: any
// write after it would set it again. A time that cannot be set leaves the output as good.
void take_source_time(const Job& job, Report& report) {
  std::string error;
  if (!copy_modification_time(job.source, job.output, &error))
    report.line("  Note: the source's modification time was not given to the output: " + error);
}

// How each format's files are converted, by the source's extension.
struct Conversion {
  const char* source_extension;
  bool (*run)(const Job&, const Runner&, Report&);
};
const Conversion CONVERSIONS[] = {
    {".wav", wav_to_alac},
    {".m4a", alac_to_wav},
};

}  // namespace

Job job_for(const std::string& path, std::size_t index) {
  Job job;
  job.index = index;
  job.source = normal_path(path);
  job.format = format_of(job.source);
  return job;
}

bool convert(Job& job, const Runner& runner, Report& report) {
  job.succeeded = false;
  if (!job.format || !begin_job(job, report)) return false;
  for (const Conversion& conversion : CONVERSIONS) {
    if (job.format->extension != std::string(conversion.source_extension)) continue;
    const bool converted = conversion.run(job, runner, report);
    if (converted) take_source_time(job, report);
    return end_job(job, converted, report);
  }
  return end_job(job, false, report);
}

}  // namespace tessalind
