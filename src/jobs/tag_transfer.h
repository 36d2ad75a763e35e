// Copying a source's tags and cover (a WAV's or AIFF's ID3v2 frames, an AIFF's text chunks, a
// FLAC's Vorbis comment and pictures) into the MP4 atoms of its ALAC copy.
#pragma once

#include <string>

#include "aiff.h"
#include "chunk_store.h"
#include "format.h"
#include "report.h"

namespace tessalind {

/// Writes the source's mapped tags and first picture over 100 bytes into the M4A file; whether
/// anything was written. A failure is reported and gives false. An AIFF's text chunks are
/// `aiff_texts` when its facts were read already.
bool copy_metadata_to_m4a(const std::string& source_path, Container source,
                          const std::string& m4a_path, Report& report,
                          const std::vector<AiffText>* aiff_texts = nullptr);

/// copy_metadata_to_m4a from a WAV.
bool copy_metadata_wav_to_m4a(const std::string& wav_path, const std::string& m4a_path,
                              Report& report);

/// The tag step of a job into ALAC, with its lines; false when writing the file failed, so that
/// it may be damaged. Tags that could not be read cost only the copy. With a store (a WAV's), it
/// is kept in the STORE_ATOM with the checksum of the tags as written, and a line says what it
/// holds.
bool run_tag_step(const std::string& source_path, Container source, const std::string& m4a_path,
                  ChunkStore* store, Report& report,
                  const std::vector<AiffText>* aiff_texts = nullptr);

/// What the line after a kept store says of it: "bext, iXML, LIST (3 chunks, 3,412 bytes)".
std::string kept_summary(const std::vector<WavPiece>& pieces);

}  // namespace tessalind
