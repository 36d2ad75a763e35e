#include "directions.h"

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "attempts.h"
#include "chunk_store.h"
#include "ffmpeg.h"
#include "pcm.h"
#include "pieces.h"
#include "tag_editor.h"
#include "tag_transfer.h"
#include "text.h"
#include "verify.h"
#include "witness.h"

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
// The join of pieces coded in one conversion, which told of itself before they started.
const AttemptLines JOIN_WITH_PICTURE = {{}, ALAC_WITH_PICTURE.success, ALAC_WITH_PICTURE.failure};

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

// Says what a decoder makes of samples stored compressed or companded (an AIFF-C's µ-law or
// float, a WAV's ADPCM) and what ALAC holds of them; whether it told of the 24 bits ALAC holds
// at most too. A WAV of float samples says "float" in its header, which the depth's own note
// names.
bool tell_coding(const std::optional<SourceFacts>& facts, const AudioInfo& info, Report& report) {
  if (!facts || facts->coding.empty() || facts->flac || facts->m4a || is_lossy(info)) return false;
  const bool is_float = is_float_sample_fmt(info.sample_fmt);
  if (!facts->aiff && is_float) return false;
  std::string line = std::string("  Note: the ") + (facts->aiff ? "AIFF-C" : "WAV") + " holds " +
                     facts->coding + " samples; ";
  const bool deeper = is_float || info.bit_depth > 24;
  if (deeper) line += "ALAC holds at most 24 bits, so they are stored as 24-bit PCM";
  else if (info.bit_depth > 0)
    line += "they are stored as the " + std::to_string(info.bit_depth) + "-bit PCM they decode to";
  else line += "they are stored as the PCM ffmpeg decodes them to";
  report.line(line);
  return deeper;
}

// Tells what ALAC cannot hold of the source, the depth unless `depth_told`; false when the job
// cannot go on.
bool check_alac_limits(const std::optional<AudioInfo>& audio_info, bool depth_told,
                       Report& report) {
  if (!audio_info) return true;
  if (audio_info->channels > ALAC_MAX_CHANNELS) {
    report.line("  ❌ ALAC holds at most " + std::to_string(ALAC_MAX_CHANNELS) +
                " channels; this file has " + std::to_string(audio_info->channels));
    return false;
  }
  // Signal below the valid bits has a note of its own, naming the bits dropped.
  if (has_layout(*audio_info, SampleLayout::SignalInUnusedBits)) return true;
  // A lossy source's decoded samples have no depth of their own to lose.
  if (!is_lossy(*audio_info) && !depth_told &&
      (audio_info->bit_depth > 24 || is_float_sample_fmt(audio_info->sample_fmt))) {
    report.line("  Note: ALAC holds at most 24 bits; this " + audio_info->bit_depth_text + "-bit" +
                (is_float_sample_fmt(audio_info->sample_fmt) ? " float" : "") +
                " source is stored as 24-bit");
  }
  return true;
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

// Says where the source's own header overrules ffprobe's reading of it.
void tell_header_reading(const AudioInfo& info, Report& report) {
  if (tell_sample_layout(info, report)) return;
  const PcmCodec* decoder = pcm_codec(info.input_decoder);
  // Without ffprobe's reading there is nothing it contradicts to tell of.
  if (!decoder || info.probed_codec.empty()) return;
  const bool is_float = decoder->kind == SampleKind::Float;
  std::string line = std::string("  Note: ")
                         .append(std::to_string(info.bit_depth))
                         .append(is_float ? "-bit float samples" : "-bit integer samples");
  const int container = decoder->bits;
  if (container != info.bit_depth)
    line.append(" in ").append(std::to_string(container)).append("-bit containers");
  line.append(", as the WAV header says (ffprobe reads them as ")
      .append(info.probed_codec)
      .append(")");
  report.line(line);
}

// How ffmpeg reads the source: with the decoder its header names, right-justified samples moved
// to the top of their containers, where ALAC takes its 24 bits from, every FLAC frame's CRC
// checked, and an AIFF's samples cut to the frames its COMM chunk counts.
SourceReading source_reading(const Job& job) {
  SourceReading reading;
  const std::optional<AudioInfo>& info = job.facts.audio_info;
  if (info) reading.decoder = info->input_decoder;
  if (info && has_layout(*info, SampleLayout::RightJustified)) {
    // The containers must be read as what they are, whatever ffmpeg would take them for.
    reading.decoder = pcm_codec_for(32, SampleKind::Signed)->name;
    reading.filter = right_justified_filter(info->header_valid_bits);
  }
  const std::optional<SourceFacts>& facts = job.source_facts;
  reading.check_crc = facts && facts->flac;
  reading.pcm = (facts && (facts->pcm || facts->header_codec)) || (info && is_pcm(info->codec));
  if (facts && facts->aiff && facts->pcm && facts->aiff->sound &&
      facts->aiff->sound->bytes > facts->pcm->frames * facts->pcm->frame_bytes())
    reading.frames = facts->pcm->frames;
  return reading;
}

// Says where an AIFF's sound data holds more or fewer frames than its COMM chunk counts: the
// samples are the ones it counts, of those the file holds.
void tell_aiff_count(const SourceFacts& facts, Report& report) {
  if (!facts.aiff || !facts.pcm || !facts.aiff->sound || !facts.aiff->sample_frames) return;
  const uint64_t counted = *facts.aiff->sample_frames, held = facts.pcm->frames;
  const uint64_t bytes = facts.aiff->sound->bytes, used = held * facts.pcm->frame_bytes();
  if (held < counted) {
    report.line("  Note: the AIFF's COMM chunk counts " + grouped(static_cast<int64_t>(counted)) +
                " sample frames, but the file holds " + grouped(static_cast<int64_t>(held)) +
                "; those are converted");
  } else if (bytes > used) {
    report.line("  Note: the AIFF's sound data holds " +
                grouped(static_cast<int64_t>(bytes - used)) + " bytes past the " +
                grouped(static_cast<int64_t>(counted)) +
                " sample frames its COMM chunk counts; they are left out");
  }
}

// What the Verified line says of samples only ffmpeg's decode of them gives.
std::string as_ffmpeg_decodes(const std::optional<SourceFacts>& facts, const std::string& codec) {
  if (facts && facts->pcm && !codec.empty() && !is_pcm(codec))
    return " as ffmpeg decodes the " + codec + " stream in its samples";
  if (!facts || facts->coding.empty()) return " as ffmpeg decodes it";
  return " as ffmpeg decodes its " + facts->coding + " samples";
}

// Whether the samples the witness would read from the file are the ones ffmpeg converts: not
// where it finds another stream inside a WAV's PCM (S/PDIF bursts of AC-3 or DTS).
bool reads_what_ffmpeg_converts(const SourceFacts& facts, const AudioInfo& info) {
  return facts.pcm && (info.codec.empty() || is_pcm(info.codec));
}

// How an ALAC output is compared with its source: at the depth ffmpeg's encoder stores, 16 bits
// from 8- or 16-bit samples and 24 from anything wider, which is exact for every source of 24
// bits or fewer; at the containers' width where 24 or fewer valid bits sit in 32, so that a low
// bit lost anywhere shows. The source's side is its own bytes where it is integer PCM, libFLAC's
// decode of a FLAC; anything else (float, A-law, compressed AIFF-C, a lossy stream) only ffmpeg
// decodes, and the line says so.
std::optional<SampleCheck> alac_check(const Job& job, const SourceReading& reading) {
  if (!job.verify) return std::nullopt;
  SampleCheck check;
  check.source_filter = reading_filters(reading);
  const std::optional<AudioInfo>& info = job.facts.audio_info;
  const std::optional<SourceFacts>& facts = job.source_facts;
  // Where the depth is unknown, 24 bits hold every sample ALAC can.
  const std::string deepest = alac_compared_codec(24).name;
  if (!info) {
    check.codec = deepest;
    check.how = as_ffmpeg_decodes(facts, "");
    return check;
  }
  if (is_lossy(*info)) {
    check.codec = deepest;
    check.how = " as decoded";
    return check;
  }
  const int decoded_bits = sample_fmt_bits(info->sample_fmt);
  const bool reduced = info->bit_depth > 24 || is_float_sample_fmt(info->sample_fmt);
  check.codec = alac_compared_codec(decoded_bits > 0 ? decoded_bits : 24).name;
  if (info->sample_layout && !reduced) check.codec = pcm_codec_for(32, SampleKind::Signed)->name;
  if (reduced) check.how = " at 24 bits";
  if (has_layout(*info, SampleLayout::RightJustified))
    check.how = " as right-justified " + std::to_string(info->header_valid_bits) + "-bit values";
  if (facts && reads_what_ffmpeg_converts(*facts, *info)) {
    check.witness = WitnessKind::OwnBytes;
  } else if (facts && facts->flac) {
    check.witness = WitnessKind::Flac;
  } else {
    if (reduced) check.how += ",";
    check.how += as_ffmpeg_decodes(facts, info->codec);
  }
  return check;
}

// The hash of the samples as the check took them, which every M4A of ours keeps.
void keep_sample_hash(const std::optional<SampleCheck>& check, const std::string& sample_hash,
                      ChunkStore* store) {
  if (!check || sample_hash.empty() || check->codec.size() > MAX_STORED_CODEC_NAME) return;
  store->sample_codec = check->codec;
  store->sample_sha256 = sample_hash;
}

// The store of the source's chunks for the way back: every piece but the samples, as its facts
// read them, the hash of the whole file, read beside the conversion, and of its samples as the
// check took them; none, with *why_not set, when it cannot be kept.
std::optional<ChunkStore> chunks_to_keep(const Job& job, const std::optional<SampleCheck>& check,
                                         const std::string& sample_hash, SourceWitness& witness,
                                         std::string* why_not) {
  const std::optional<SourceFacts>& facts = job.source_facts;
  if (!facts || !facts->wav || facts->wav->pieces.empty()) {
    *why_not = "the WAV's chunks cannot be read";
    return std::nullopt;
  }
  const std::vector<WavPiece>& pieces = facts->wav->pieces;
  if (kept_bytes(pieces) > MAX_STORE_BYTES) {
    const WavPiece* largest = largest_piece(pieces);
    *why_not = "the WAV's chunks take " + grouped(static_cast<int64_t>(kept_bytes(pieces))) +
               " bytes, more than 16 MiB; the largest is '" + piece_name(*largest) + "', " +
               grouped(static_cast<int64_t>(largest->length)) + " bytes";
    return std::nullopt;
  }
  ChunkStore store;
  std::string error;
  if (!facts->wav->pieces_read) {
    *why_not = "the WAV's chunks cannot be read";
    return std::nullopt;
  }
  if (!witness.file_hash(&store.file_sha256, &error)) {
    *why_not = error;
    return std::nullopt;
  }
  if (header_sizes(pieces) == HeaderSizes::Damaged) {
    *why_not = "the WAV's sizes do not fit the file: a chunk is cut short or runs past its end";
    return std::nullopt;
  }
  store.pieces = pieces;
  keep_sample_hash(check, sample_hash, &store);
  return store;
}

// The store of a source whose chunks do not come back (a FLAC, an AIFF): the hash of its samples
// alone, which proves the M4A's on the way back, on a re-run and in a check; none where the
// samples were not hashed.
std::optional<ChunkStore> sample_hash_to_keep(const std::optional<SampleCheck>& check,
                                              const std::string& sample_hash) {
  ChunkStore store;
  keep_sample_hash(check, sample_hash, &store);
  if (store.sample_sha256.empty()) return std::nullopt;
  return store;
}

// Whether a FLAC or AIFF source is what its name says, read from its first bytes; false, with
// *why set, when it is not. A WAV's content ffmpeg judges. ffmpeg takes any bytes named ".flac"
// for a FLAC stream of no rate and no channels, and fails with nothing clearer.
bool is_its_format(const Job& job, std::string* why) {
  if (job.source_facts) return true;
  switch (job.format->container) {
    case Container::Flac:
      *why = "Not a FLAC file: it does not begin with a FLAC stream's header";
      return false;
    case Container::Iff:
      *why = "Not an AIFF file: it does not begin with an AIFF header";
      return false;
    case Container::Riff:
    case Container::Mp4:
      return true;
  }
  return true;
}

// FFmpeg before 6.0 reads no FLAC frame of 32-bit samples: finding none it can read, it ends
// without an error and without a sample, as if the stream were empty. The first frame, decoded
// before the conversion, tells whether the ffmpeg here is one of those; false after the line
// that says so.
bool ffmpeg_decodes_samples_this_deep(const Job& job, const Runner& runner, Report& report) {
  const std::optional<SourceFacts>& facts = job.source_facts;
  if (!facts || !facts->flac || facts->bits <= 24 || facts->sample_frames == uint64_t{0})
    return true;
  SampleHasher hasher;
  ChildRequest request{
      first_frame_arguments(job.source, pcm_codec_for(32, SampleKind::Signed)->name), Capture::Drop,
      Capture::Discard};
  request.watch_out = hasher.watcher();
  ChildResult run;
  std::string error;
  // A run that fails otherwise fails the conversion too, with its own words.
  if (!runner(request, &run, &error) || run.exit_status != 0 || hasher.bytes > 0) return true;
  report.line("  ❌ The ffmpeg found here decodes none of this FLAC's " +
              std::to_string(facts->bits) +
              "-bit samples (FFmpeg decodes them from version 6.0); nothing was converted");
  return false;
}

// The spans the source is coded in at once: none (one pass) unless workers are idle, the frames
// are known exactly, and a witness of our own reads them (the samples a run hands over are one
// whole run's). A FLAC is split only with its witness, which tells a change of format that pieces
// coded apart would each hide; more than one picture, or audio, stream is left to ffmpeg's own
// choice in one pass.
std::vector<SampleSpan> spans_for(const Job& job, const std::optional<SampleCheck>& check) {
  const std::optional<AudioInfo>& info = job.facts.audio_info;
  const std::optional<SourceFacts>& facts = job.source_facts;
  if (!info || !facts || !info->sample_frames || info->sample_rate_hz <= 0 || is_lossy(*info))
    return {};
  if (job.facts.audio_streams > 1 || job.facts.picture_streams > 1) return {};
  if (expectation_of(job).frame_tolerance != 0 || *info->sample_frames <= 0) return {};
  const bool own_bytes = facts->pcm && reads_what_ffmpeg_converts(*facts, *info) &&
                         (!check || check->witness == WitnessKind::OwnBytes);
  const bool flac = facts->flac && check && check->witness == WitnessKind::Flac;
  if (!own_bytes && !flac) return {};
  const int idle = job.workers->idle_while(job.index);
  if (idle < 1) return {};
  return plan_pieces(static_cast<uint64_t>(*info->sample_frames), info->channels, idle + 1);
}

// What coding the pieces needs of the job, beside the pieces themselves.
struct PieceCoding {
  std::optional<std::string> rate;
  std::optional<std::string> relabel;
  SourceReading reading;
};

// Codes each span into its piece file at once; false after the lines that say why not.
bool code_pieces(const Job& job, const std::vector<SampleSpan>& spans, const PieceFiles& files,
                 const PieceCoding& coding, SourceWitness& witness, const Runner& runner,
                 Report& report) {
  const AudioInfo& info = *job.facts.audio_info;
  const Expectation expected = expectation_of(job);
  const PieceWork work = [&](std::size_t k, const std::atomic<bool>& stop,
                             const ErrWatcher& stats) {
    ChildRequest request{
        alac_piece_arguments(job.source, files.pieces[k], coding.rate, coding.relabel,
                             coding.reading, spans[k], info.sample_rate_hz),
        Capture::Discard, Capture::Lossy};
    request.watch_err = stats;
    request.stop = &stop;
    PieceRun piece;
    ChildResult run;
    if (!runner(request, &run, &piece.why)) return piece;
    Expectation held = expected;
    held.sample_frames = static_cast<int64_t>(spans[k].end - spans[k].first);
    piece.started = true;
    piece.done = run_left_output_whole(run, files.pieces[k], held, &piece.why);
    if (!piece.done) piece.log = run.err;
    return piece;
  };
  PieceRun failed;
  const double seconds =
      static_cast<double>(*expected.sample_frames) / static_cast<double>(expected.sample_rate);
  for (const char* line : ALAC_WITH_PICTURE.before) report.line(line);
  if (run_pieces(spans.size(), work, seconds, *job.workers, report, &failed)) return true;
  if (!failed.started) {
    report.line("  ❌ Error occurred: " + failed.why);
    return false;
  }
  report.line(ALAC_WITH_PICTURE.failure);
  std::vector<std::string> paths = files.pieces;
  paths.insert(paths.end(), {job.source, job.output});
  print_error_details(failed.why, log_with_paths(failed.log, paths), report);
  witness.tell_damage(report);
  return false;
}

// The attempts that join the pieces into the output: with the source's picture stream, then,
// where it has one, without, as the one-pass attempts go.
std::vector<Attempt> join_attempts(const Job& job, const PieceFiles& files) {
  const Metadata& metadata = job.facts.metadata;
  std::vector<Attempt> attempts = {
      {join_arguments(files.list, job.source, job.output, metadata, PictureStream::Copy),
       Capture::Lossy, JOIN_WITH_PICTURE}};
  if (job.facts.has_picture)
    attempts.push_back(
        {join_arguments(files.list, job.source, job.output, metadata, PictureStream::Leave),
         Capture::Lossy, ALAC_WITHOUT_PICTURE});
  return attempts;
}

}  // namespace

std::optional<SampleCheck> alac_sample_check(const Job& job) {
  return alac_check(job, source_reading(job));
}

bool to_alac(const Job& job, const Runner& runner, Report& report) {
  if (std::string why; !is_its_format(job, &why)) {
    report.line("  ❌ " + why);
    return false;
  }
  if (!ffmpeg_decodes_samples_this_deep(job, runner, report)) return false;
  const std::optional<AudioInfo>& info = job.facts.audio_info;
  if (info) tell_header_reading(*info, report);
  if (job.source_facts) tell_aiff_count(*job.source_facts, report);
  const bool depth_told = info && tell_coding(job.source_facts, *info, report);
  if (!check_alac_limits(info, depth_told, report)) return false;
  const SourceReading reading = source_reading(job);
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
  const Expectation expected = expectation_of(job);
  // One check for both uses: the conversion's proof, and the hash the store keeps of it.
  std::optional<SampleCheck> check = alac_check(job, reading);
  // A long source with workers idle is coded in pieces at once, joined into the file one pass
  // writes, and checked in the same pieces.
  const std::vector<SampleSpan> spans = spans_for(job, check);
  if (check && !spans.empty()) {
    check->pieces = spans;
    check->rate_hz = info->sample_rate_hz;
    check->frames = static_cast<uint64_t>(*info->sample_frames);
  }
  std::string source_hash;
  // Only a WAV's chunks come back on the way back. Their store keeps the whole file's hash, read
  // in the witness's one pass over the source beside the conversion.
  const bool keeps_chunks = job.format->container == Container::Riff && TAG_EDITOR_AVAILABLE;
  SourceWitness witness;
  witness.start(job, check, keeps_chunks);
  PieceFiles files;
  if (!spans.empty()) {
    std::string error;
    if (!files.claim(job.output, spans.size(), &error)) {
      report.line("  ❌ Error occurred: " + error);
      return false;
    }
    if (!code_pieces(job, spans, files, {rate, relabel, reading}, witness, runner, report))
      return false;
    attempts = join_attempts(job, files);
  }
  if (!execute_conversion(attempts, job, expected, check, witness, runner, report, &source_hash))
    return false;
  if (std::string error; !files.remove_all(&error))
    report.line("  Note: a piece of the conversion was left behind: " + error);
  if (!TAG_EDITOR_AVAILABLE) return true;
  std::string not_kept;
  std::optional<ChunkStore> store;
  if (keeps_chunks) store = chunks_to_keep(job, check, source_hash, witness, &not_kept);
  else store = sample_hash_to_keep(check, source_hash);
  const std::vector<AiffText>* texts =
      job.source_facts && job.source_facts->aiff ? &job.source_facts->aiff->texts : nullptr;
  if (!run_tag_step(job.source, job.format->container, job.output, store ? &*store : nullptr,
                    report, texts))
    return false;
  if (!not_kept.empty()) report.line("  Not kept for the way back: " + not_kept);
  return proven_after_tags(job.output, expected, "ALAC", report);
}

}  // namespace tessalind
