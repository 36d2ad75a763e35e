// FFmpeg's two programs as we run them: their names, and every argument vector we give them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessalind {

extern const char* const FFMPEG;   ///< "ffmpeg", found along PATH
extern const char* const FFPROBE;  ///< "ffprobe", found along PATH

/// The path as an argument ffmpeg and ffprobe can only read as a local file; on Windows its
/// verbatim_path, which no device name can turn into a device.
std::string ffmpeg_path_arg(const std::string& path);

/// ffmpeg's log as a reader is shown it: wherever it quotes the argument one of `paths` became
/// (a "\\?\" path on Windows, "./-x.wav"), the path as it was given, in its visible form
/// (text.h), so that the log neither shows our form of it nor lets a name break a line.
std::string log_with_paths(const std::string& log, const std::vector<std::string>& paths);

/// The ffprobe vector that reports the file's container tags and streams as JSON.
std::vector<std::string> probe_arguments(const std::string& path);

/// Whether the ALAC vector copies the source's picture stream.
enum class PictureStream { Copy, Leave };

/// The most channels an ALAC stream holds.
constexpr int ALAC_MAX_CHANNELS = 8;

/// The channel layout ffmpeg's ALAC encoder takes for this many channels; empty for none.
std::string alac_channel_layout(int channels);

/// How a source's samples are read where ffmpeg's own reading of them would be wrong. Every
/// vector that decodes a file refuses a change of channels, rate or sample format mid-stream
/// rather than remixing it, and one of coded samples stops at the first error its decoder meets.
struct SourceReading {
  std::string decoder;  ///< the decoder the file is read with; empty for ffmpeg's choice
  std::string filter;   ///< an audio filter the samples pass before anything else; empty: none
  /// The frames to take, where ffmpeg's own reading gives more: an AIFF's SSND past the frames
  /// its COMM counts, an M4A whose edit list ends before its last packet does.
  std::optional<uint64_t> frames;
  bool check_crc = false;  ///< every frame's CRC is checked, a mismatch fatal (FLAC)
  /// PCM samples, which no decoder can fail on: a last packet the file's end cuts short is
  /// samples as they are, not an error (and a witness reads them from the file itself).
  bool pcm = false;
};

/// The audio filters a source's samples pass as `reading` says, joined: its own filter, then the
/// trim to its frames; empty for none.
std::string reading_filters(const SourceReading& reading);

/// The filter that moves samples of `valid_bits` bits (1 to 31) from the bottom of their 32-bit
/// containers, where the unused top bits are zero or the sign, to the top, every value kept.
std::string right_justified_filter(int valid_bits);

/// The WAV-to-ALAC vector: ALAC at compression level 12, the rate and the known tags passed on;
/// with `relabel_as`, the channels keep their samples and take that layout; the source read
/// as `reading` says.
std::vector<std::string> alac_arguments(const std::string& source, const std::string& output,
                                        const std::optional<std::string>& sample_rate,
                                        const std::optional<std::string>& relabel_as,
                                        const std::map<std::string, std::string>& metadata,
                                        PictureStream picture, const SourceReading& reading);

/// Whether a WAV to be written may pass 4 GiB, which only RF64 holds.
enum class WavSize { Riff, MayPass4GiB };

/// The M4A-to-WAV vector that keeps the tags: the first audio track only, in the PCM codec given.
std::vector<std::string> wav_arguments(const std::string& source, const std::string& output,
                                       const std::string& codec,
                                       const std::optional<std::string>& sample_rate,
                                       const std::map<std::string, std::string>& metadata,
                                       WavSize size, const SourceReading& reading = {});

/// The plain M4A-to-WAV vector of the second attempt: the first audio track, codec and rate.
std::vector<std::string> basic_wav_arguments(const std::string& source, const std::string& output,
                                             const std::string& codec,
                                             const std::optional<std::string>& sample_rate,
                                             WavSize size, const SourceReading& reading = {});

/// The M4A-to-raw-PCM vector of the way back that restores a WAV: the first audio track as
/// `codec` PCM, raw, onto standard output, which we write into the WAV file.
std::vector<std::string> raw_pcm_arguments(const std::string& source, const std::string& codec,
                                           const std::optional<std::string>& sample_rate,
                                           const SourceReading& reading = {});

/// The conversion vector with a second output, before its closing "-y": the source's first
/// audio stream as `codec` PCM in a WAV stream, through `filter` when not empty, onto standard
/// output, where we hash its samples.
std::vector<std::string> with_source_samples(std::vector<std::string> argv,
                                             const std::string& codec,
                                             const std::string& filter = "");

/// The vector that decodes a written file's first audio stream onto standard output as `codec`
/// PCM in a WAV stream, for us to hash; a non-empty `input_decoder` reads the file with that one.
std::vector<std::string> sample_arguments(const std::string& path, const std::string& codec,
                                          const std::string& input_decoder = "");

/// sample_arguments for the first frame of the file's first audio stream alone.
std::vector<std::string> first_frame_arguments(const std::string& path, const std::string& codec);

/// A run of sample frames, from `first` up to but not including `end`.
struct SampleSpan {
  uint64_t first = 0;
  uint64_t end = 0;
  bool operator==(const SampleSpan&) const = default;
};

/// The vector that codes one piece of the source, the frames of `span` at `rate_hz`, into an
/// M4A of ALAC packets alone at `piece`: the ALAC vector's coding, filters and rate, the source
/// read from a little before the span (every ALAC packet is coded from its own frames alone) and
/// cut to it exactly, timed in samples (so that the pieces join without a gap or a rounding).
std::vector<std::string> alac_piece_arguments(const std::string& source, const std::string& piece,
                                              const std::optional<std::string>& sample_rate,
                                              const std::optional<std::string>& relabel_as,
                                              const SourceReading& reading, SampleSpan span,
                                              int64_t rate_hz);

/// raw_pcm_arguments for the frames of `span` alone, at `rate_hz`: the M4A read from a little
/// before the span (every ALAC packet decodes on its own) and cut to it exactly.
std::vector<std::string> raw_pcm_piece_arguments(const std::string& source,
                                                 const std::string& codec,
                                                 const std::optional<std::string>& sample_rate,
                                                 SampleSpan span, int64_t rate_hz);

/// How the concat demuxer's list, in the same folder, names a piece: by its name alone, so
/// that no folder of a user's (a name with a line feed, say) reaches the list; on Windows by its
/// whole "\\?\" path, against whose folder FFmpeg resolves no name.
std::string piece_list_entry(const std::string& piece_path);

/// The text of the concat demuxer's list of the pieces, each named by its entry.
std::string piece_list(const std::vector<std::string>& entries);

/// The vector that joins the pieces the list names into the output, their packets copied, with
/// what the ALAC vector takes from the source: its first picture stream when `picture` is Copy
/// (before the audio, where the ALAC vector's default choice puts it), its tags, the known tags
/// passed on. The file is the one the ALAC vector writes.
std::vector<std::string> join_arguments(const std::string& list, const std::string& source,
                                        const std::string& output,
                                        const std::map<std::string, std::string>& metadata,
                                        PictureStream picture);

/// sample_arguments for the frames of `span` alone, at `rate_hz`; a span that starts at 0 is
/// read from the file's start, one that ends at `frames` (or later) to the file's end.
std::vector<std::string> sample_piece_arguments(const std::string& path, const std::string& codec,
                                                const std::string& input_decoder, SampleSpan span,
                                                int64_t rate_hz, uint64_t frames);

/// ffmpeg's error lines from its log: the banner, stream listings and progress left out,
/// repeated lines said once with their count, and at most a screenful.
std::string ffmpeg_error_lines(const std::string& log);

/// Whether ffmpeg's log says its filters met a stream whose channels, rate or sample format
/// changed mid-way, which every decoding vector refuses.
bool changes_format_mid_stream(const std::string& log);

/// The first of ffmpeg's error lines, without the part of ffmpeg that said it ("[NULL] "), to
/// give as the reason in a line of ours; empty when the log holds none.
std::string first_ffmpeg_error(const std::string& log);

}  // namespace tessalind
