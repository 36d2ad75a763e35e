#include "directions.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "aiff.h"
#include "attempts.h"
#include "chunk_store.h"
#include "ffmpeg.h"
#include "flac_stream.h"
#include "tag_editor.h"
#include "tag_transfer.h"
#include "text.h"
#include "verify.h"

namespace tessalind {
namespace {

// The retry policy of WAV to ALAC: with the picture stream copied, then, when the source has
// one, without it. An MP4 cannot hold every picture a WAV may carry (a GIF, say), and then the
// whole run fails; the audio and tags are worth more than the picture stream.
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

bool is_float(const std::string& sample_fmt) {
  return sample_fmt == "flt" || sample_fmt == "fltp" || sample_fmt == "dbl" || sample_fmt == "dblp";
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

bool has_layout(const AudioInfo& info, SampleLayout layout) {
  return info.sample_layout && *info.sample_layout == layout;
}

// Tells what ALAC cannot hold of the source; false when the job cannot go on.
bool check_alac_limits(const std::optional<AudioInfo>& audio_info, Report& report) {
  if (!audio_info) return true;
  if (audio_info->channels > ALAC_MAX_CHANNELS) {
    report.line("  ❌ ALAC holds at most " + std::to_string(ALAC_MAX_CHANNELS) +
                " channels; this file has " + std::to_string(audio_info->channels));
    return false;
  }
  // Signal below the valid bits has a note of its own, naming the bits dropped.
  if (has_layout(*audio_info, SampleLayout::SignalInUnusedBits)) return true;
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

// Says where the samples sit otherwise than their header says: at the bottom of their
// containers, or spread into bits it calls unused.
bool tell_sample_layout(const AudioInfo& info, Report& report) {
  const std::string valid = std::to_string(info.header_valid_bits);
  if (has_layout(info, SampleLayout::RightJustified)) {
    report.line("  Note: the " + valid +
                "-bit samples sit in the low bits of their 32-bit containers (right-justified); "
                "they are stored as the " +
                valid + "-bit values they are");
    return true;
  }
  if (!has_layout(info, SampleLayout::SignalInUnusedBits)) return false;
  std::string line = "  Note: the WAV header gives " + valid +
                     " valid bits of 32, but the samples use " + std::to_string(info.bit_depth);
  if (info.bit_depth > 24) {
    line.append("; ALAC holds 24 bits, so the low ")
        .append(std::to_string(info.bit_depth - 24))
        .append(info.bit_depth - 24 == 1 ? " bit of each sample is" : " bits of each sample are")
        .append(" dropped");
  } else {
    line.append(", all of which ALAC holds");
  }
  report.line(line);
  return true;
}

// Says where the source's own header overrules ffmpeg's reading of it.
void tell_header_reading(const AudioInfo& info, Report& report) {
  if (tell_sample_layout(info, report) || info.input_decoder.empty()) return;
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

// How an ALAC output is compared with its source: at the depth ffmpeg's encoder stores, 16 bits
// from 8- or 16-bit samples and 24 from anything wider, which is exact for every source of
// 24 bits or fewer; a lossy source (MP3 in a WAV) as decoded.
std::optional<SampleCheck> alac_check(const Job& job) {
  if (!job.verify) return std::nullopt;
  const std::optional<AudioInfo>& info = job.facts.audio_info;
  if (!info) return SampleCheck{"pcm_s24le", "", "", "", false};
  const std::string& format = info->sample_fmt;
  if (format == "u8" || format == "u8p" || format == "s16" || format == "s16p")
    return SampleCheck{"pcm_s16le", "", "", "", false};
  if (is_lossy(*info)) return SampleCheck{"pcm_s24le", " as decoded", "", "", false};
  const bool reduced = info->bit_depth > 24 || is_float(format);
  // Compared at the containers' width, so a low bit lost anywhere shows.
  if (info->sample_layout && !reduced) {
    SampleCheck check{"pcm_s32le", "", "", "", false};
    if (has_layout(*info, SampleLayout::RightJustified)) {
      check.how = " as right-justified " + std::to_string(info->header_valid_bits) + "-bit values";
      check.source_filter = right_justified_filter(info->header_valid_bits);
    }
    return check;
  }
  return SampleCheck{"pcm_s24le", reduced ? " at 24 bits" : "", "", "", false};
}

// How ffmpeg reads the source: with the decoder its header names, and right-justified samples
// moved to the top of their containers, where ALAC takes its 24 bits from.
SourceReading source_reading(const std::optional<AudioInfo>& info) {
  SourceReading reading;
  if (!info) return reading;
  reading.decoder = info->input_decoder;
  if (has_layout(*info, SampleLayout::RightJustified)) {
    // The containers must be read as what they are, whatever ffmpeg would take them for.
    reading.decoder = "pcm_s32le";
    reading.filter = right_justified_filter(info->header_valid_bits);
  }
  return reading;
}

// The store of the source's chunks for the way back: every piece but the samples, the hash of
// the whole file and of its samples as the conversion run hashed them; none, with *why_not set,
// when it cannot be kept.
std::optional<ChunkStore> chunks_to_keep(const std::string& source,
                                         const std::optional<SampleCheck>& check,
                                         const std::string& sample_hash, FileHash& file_hash,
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
  if (!read_piece_bytes(source, &*pieces, &error) || !file_hash.take(&store.file_sha256, &error)) {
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

// Why a FLAC or AIFF source is not what its name says, read from its first bytes; empty when it
// is, and for a WAV, whose content ffmpeg judges. ffmpeg takes any bytes named ".flac" for a FLAC
// stream of no rate and no channels, and fails with nothing clearer.
std::string why_not_its_format(const Job& job) {
  switch (job.format->container) {
    case Container::Flac:
      if (!read_flac_stream_info(job.source))
        return "Not a FLAC file: it does not begin with a FLAC stream's header";
      return "";
    case Container::Iff:
      if (!read_aiff(job.source)) return "Not an AIFF file: it does not begin with an AIFF header";
      return "";
    case Container::Riff:
    case Container::Mp4:
      return "";
  }
  return "";
}

}  // namespace

bool to_alac(const Job& job, const Runner& runner, Report& report) {
  if (const std::string why = why_not_its_format(job); !why.empty()) {
    report.line("  ❌ " + why);
    return false;
  }
  const std::optional<AudioInfo>& info = job.facts.audio_info;
  if (info) tell_header_reading(*info, report);
  if (!check_alac_limits(info, report)) return false;
  const SourceReading reading = source_reading(info);
  std::optional<std::string> relabel = info ? relabel_for(*info, report) : std::nullopt;
  std::optional<std::string> rate = sample_rate_of(info);
  const Metadata& metadata = job.facts.metadata;
  std::vector<Attempt> attempts = {{alac_arguments(job.source, job.output, rate, relabel, metadata,
                                                   PictureStream::Copy, reading),
                                    Capture::Lossy, ALAC_WITH_PICTURE}};
  if (job.facts.has_picture) {
    attempts.push_back({alac_arguments(job.source, job.output, rate, relabel, metadata,
                                       PictureStream::Leave, reading),
                        Capture::Lossy, ALAC_WITHOUT_PICTURE});
  }
  const Expectation expected = expectation_of(info, target_of(*job.format));
  // One check for both uses: the conversion's proof, and the hash the store keeps of it.
  const std::optional<SampleCheck> check = alac_check(job);
  std::string source_hash;
  // Only a WAV's pieces come back on the way back. Their store keeps the whole file's hash, read
  // beside the conversion.
  const bool keeps_chunks = job.format->container == Container::Riff && TAG_EDITOR_AVAILABLE;
  FileHash file_hash;
  if (keeps_chunks) file_hash.start(job.source);
  if (!execute_conversion(attempts, job.output, expected, check, runner, report, &source_hash))
    return false;
  if (!TAG_EDITOR_AVAILABLE) return true;
  std::string not_kept;
  std::optional<ChunkStore> store;
  if (keeps_chunks) store = chunks_to_keep(job.source, check, source_hash, file_hash, &not_kept);
  if (!run_tag_step(job.source, job.format->container, job.output, store ? &*store : nullptr,
                    report))
    return false;
  if (!not_kept.empty()) report.line("  Not kept for the way back: " + not_kept);
  return proven_after_tags(job.output, expected, "ALAC", report);
}

}  // namespace tessalind
