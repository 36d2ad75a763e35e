// Whether a written WAV or M4A file is whole, read from its headers and sample tables
// without decoding the audio: ffmpeg can exit 0 after it failed to finish the file.
#pragma once

#include <cstdint>
#include <string>

#include "file_io.h"

namespace tessalind {

/// What a written WAV or M4A file holds, read from its headers and sample tables.
struct OutputFacts {
  int audio_streams = 0;  ///< audio streams (MP4: tracks whose handler is "soun"); a WAV has 1
  std::string codec;  ///< "pcm" (integer PCM), "float" (IEEE float PCM), "alac", or the MP4 sample
                      ///< entry's four characters
  int channels = 0;
  int64_t sample_rate = 0;
  int bits = 0;                ///< WAV: bits per sample; ALAC: the depth its decoder config gives
  int64_t sample_frames = 0;   ///< of the (first) audio stream
  uint64_t channel_mask = 0;   ///< WAV: the WAVE_FORMAT_EXTENSIBLE channel mask; 0 when none
  uint64_t partial_bytes = 0;  ///< WAV: the bytes of its data after the last whole frame
  /// ALAC: where its packets break the shape its encoder gives them (every one as long as its
  /// decoder config says but a shorter last); empty when they keep it.
  std::string irregular_packets;
};

/// Reads the facts of a WAV (RIFF/WAVE) or MP4 file; false, with *error set to a short
/// description of what is wrong ("no moov atom", "sample data ends past the end of the file" ...),
/// when the file is not whole.
bool read_output_facts(const std::string& path, OutputFacts* facts, std::string* error);

/// A written file open for its proof, and its length; or a file's bytes held in memory, for
/// the fuzz targets that prove garbage by the thousand.
struct OutputFile {
  FileHandle handle = NO_FILE;
  uint64_t size = 0;
  const uint8_t* bytes = nullptr;  ///< the `size` bytes of the file, when read from memory
};

/// The words every proof uses for samples the file does not hold.
extern const char SAMPLES_PAST_THE_END[];

/// Reads `count` bytes at `offset`; false when they are not all in the file or cannot be read.
bool read_output_bytes(const OutputFile& file, uint64_t offset, size_t count, uint8_t* out);

/// The facts of a RIFF/WAVE or RF64 file; false, with *error set, when it is not whole.
bool read_wav_facts(const OutputFile& file, OutputFacts* facts, std::string* error);

/// The facts of an MP4 file; false, with *error set, when it is not whole.
bool read_mp4_facts(const OutputFile& file, OutputFacts* facts, std::string* error);

}  // namespace tessalind
