// Reading a source file's container tags and first audio stream with ffprobe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "sample_layout.h"
#include "source_facts.h"
#include "subprocess.h"

namespace tessalind {

/// Lower-cased container tag name to its text; a value that is not text in its JSON form.
using Metadata = std::map<std::string, std::string>;

/// The first audio stream as the console shows it and as the jobs decide on it.
struct AudioInfo {
  std::string sample_rate_text;  ///< the rate as the report gave it ("44100" when it gave none)
  std::string bit_depth_text;    ///< the depth as the report gave it ("16" when it gave none)
  std::optional<std::string> sample_rate;  ///< the rate to ask ffmpeg for; none for empty, 0, null
  /// That rate as a whole number of hertz, up to 2^31 - 1; 0 for none, or for a text that is no
  /// whole number.
  int64_t sample_rate_hz = 0;
  int bit_depth = 0;           ///< whole bits per sample; 0 when the report gives no whole number
  int channels = 0;            ///< 0 when the report gives no whole number
  std::string channel_layout;  ///< "stereo", "5.1(side)"...; empty when not given
  std::string sample_fmt;      ///< "s16", "s32p", "flt"...
  std::string codec;           ///< "pcm_s16le", "alac", "aac"...
  std::optional<int64_t> sample_frames;  ///< the stream's length in sample frames, when known
  std::string input_decoder;  ///< the decoder ffmpeg must read the file with; empty: its own
  std::string probed_codec;   ///< what ffprobe took the samples for, where the header overrules it
  /// Where the signal sits in a WAV's 32-bit integer containers whose header gives 24 or fewer
  /// valid bits, as the samples show it; none for any other source.
  std::optional<SampleLayout> sample_layout;
  int header_valid_bits = 0;  ///< the valid bits that header gives, with a sample layout
};

/// Whether the stream is of a lossy codec (AAC, MP3...), which has no bit depth of its own.
bool is_lossy(const AudioInfo& info);

/// What the probe learned of a file: both empty when ffprobe fails.
struct ProbeResult {
  Metadata metadata;
  std::optional<AudioInfo> audio_info;  ///< none when the report has no audio stream
  bool has_picture = false;             ///< a picture or video stream beside the audio
  int picture_streams = 0;              ///< how many picture or video streams it holds
  int audio_streams = 0;                ///< how many audio streams the file holds
  /// Why ffprobe, run twice, gave no report where a healthy one always gives one, as its
  /// last run ended ("it could not be started: ...", "it exited without one"); empty when it
  /// reported, and when it refused the file with an error status.
  std::string no_report = {};
};

/// Runs ffprobe on the file and reads its report, merged with the file's own `facts` where given:
/// they overrule its stream facts wherever our readers know them, and stand in for a report
/// ffprobe did not give; never fails, never prints. A run that could not start, or that exited 0
/// without a JSON report, is tried once more. A WAV tag that the report garbles is decoded again
/// from the file's INFO chunk, or left out.
ProbeResult get_audio_info(const std::string& path, const Runner& runner = run_child,
                           const SourceFacts* facts = nullptr);

/// Reads ffprobe's JSON report; both empty on any fault in it.
ProbeResult read_report(const std::string& json);

}  // namespace tessalind
