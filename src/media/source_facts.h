// What a source's own bytes say, read once when its job begins and carried on the job: the
// format, count and place of its samples; what only its format has (a WAV's pieces for the way
// back and its INFO tags, an AIFF's COMM, SSND and text chunks, a FLAC's STREAMINFO, an M4A's
// first sound track and the store of the original WAV it keeps); and the file's state then, which
// tells whether it changed while it was converted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aiff.h"
#include "chunk_store.h"
#include "flac_stream.h"
#include "format.h"
#include "mp4_file.h"
#include "paths.h"
#include "pcm.h"
#include "riff_info.h"
#include "sample_layout.h"
#include "wav_file.h"

namespace tessalind {

/// Integer PCM as it lies in a file, which the witness reads without a decoder.
struct PcmSamples {
  uint64_t at = 0;      ///< where the first frame begins
  uint64_t frames = 0;  ///< the whole frames the header counts and the file holds
  int channels = 0;
  const PcmCodec* codec = nullptr;  ///< how each sample is written: its width, kind and order
  /// Right-justified samples: the valid bits at the bottom of each 32-bit container, which the
  /// conversion moves to the top; 0 for samples read as they lie.
  int right_justified_bits = 0;

  /// The bytes of one frame.
  uint64_t frame_bytes() const { return static_cast<uint64_t>(channels) * codec->bytes(); }
};

/// What a WAV source holds besides its samples' format.
struct WavSource {
  WavFile file;
  std::vector<WavPiece> pieces;  ///< every piece of the file; their bytes read when `pieces_read`
  bool pieces_read = false;      ///< false when they take more than a store keeps, or could not be
  std::vector<InfoEntry> info;   ///< the LIST/INFO tags as raw bytes
  /// Where the signal sits in 32-bit integer containers whose header gives 24 or fewer valid
  /// bits, read from every sample; none for any other WAV.
  std::optional<SampleBits> layout;
};

/// What an M4A source holds: its first sound track and the store of an original WAV.
struct M4aSource {
  int audio_tracks = 0;
  Mp4Track track;                          ///< the first sound track, when there is one
  std::optional<std::string> store_bytes;  ///< our store atom's bytes, when it has one
  std::vector<Mp4Utf16Text> utf16_texts;   ///< its text atoms in UTF-16, which TagLib passes over
};

/// What a source's own bytes say.
struct SourceFacts {
  Container container = Container::Riff;
  FileState state;  ///< the file as it was when read
  int channels = 0;
  int64_t sample_rate = 0;
  int bits = 0;  ///< the depth the samples carry as they decode; 0 where it is not known
  /// The sample format FFmpeg's decoder hands them over in, as it names it ("s16", "s32p",
  /// "flt"), where our readers know it; empty where they do not (compressed samples).
  std::string sample_fmt;
  /// The frames the samples hold, as the file's own header counts them and the file holds them;
  /// none where it does not say (a FLAC of unknown length, compressed samples).
  std::optional<uint64_t> sample_frames;
  std::optional<PcmSamples> pcm;  ///< integer PCM read without a decoder; none where a decoder must
  /// What the samples are where a decoder must read them, as a line names them: "32-bit float",
  /// "A-law", "ima4", "FLAC", "ALAC", "mp4a"; empty for integer PCM.
  std::string coding;
  /// The PCM codec the samples are written in as the header says (WAV), integer or float: what
  /// ffmpeg must read them with where its own guess from the bits per sample is wrong.
  const PcmCodec* header_codec = nullptr;
  std::optional<WavSource> wav;
  std::optional<AiffFacts> aiff;
  std::optional<FlacStreamInfo> flac;
  std::optional<M4aSource> m4a;
};

/// How much of a source is read: its header alone (what a job will cost), or all its job needs
/// (the bytes of a WAV's pieces and INFO tags, every sample of 32-bit containers of fewer valid
/// bits).
enum class FactsDepth { Header, Job };

/// The facts of the source at the path, read as a file of that container; none when it cannot
/// be opened or read, or is no file of that container.
std::optional<SourceFacts> read_source_facts(const std::string& path, Container container,
                                             FactsDepth depth);

/// The same, of a file's bytes held in memory, with no state.
std::optional<SourceFacts> source_facts_of_bytes(std::string_view bytes, Container container,
                                                 FactsDepth depth);

/// Whether the file at the path is as its state `before` says; false, with *how set in a few
/// words ("it was written to", "its length changed", "another file took its name"), when not.
bool is_as_it_was(const std::string& path, const FileState& before, std::string* how);

}  // namespace tessalind
