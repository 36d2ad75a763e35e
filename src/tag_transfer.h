// Copying a WAV file's ID3v2 frames and cover into the MP4 atoms of its ALAC copy.
#pragma once

#include <array>
#include <string>

#include "tag_editor.h"

/// How a frame's text becomes an atom's value.
enum class ValueKind { Text, NumberPair, Integer };

struct TagMappingRow {
  const char* id3_key;
  const char* atom;  ///< UTF-8; "©" stands for the atom name's byte 0xA9
  ValueKind kind;
};

/// ID3 key to MP4 atom, walked in this order; a later row for the same atom wins.
extern const std::array<TagMappingRow, 16> tag_mapping;

/// Writes the WAV's mapped ID3v2 frames and first picture over 100 bytes into the M4A file.
bool copy_metadata_wav_to_m4a(const std::string& wav_path, const std::string& m4a_path);

/// The tag step of a WAV-to-ALAC job, with its console lines; never fails the job.
void run_tag_step(const std::string& wav_path, const std::string& m4a_path);
