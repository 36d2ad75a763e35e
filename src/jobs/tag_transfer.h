// Copying a source's tags and cover (a WAV's or AIFF's ID3v2 frames, an AIFF's text chunks, a
// FLAC's Vorbis comment and pictures) into the MP4 atoms of its ALAC copy.
#pragma once

#include <string>

#include "aiff.h"
#include "chunk_store.h"
#include "format.h"
#include "report.h"

namespace tessalind {

/// What a copy of the tags did.
struct TagCopy {
  bool copied = false;       ///< a tag or the cover was written
  bool kept = false;         ///< the store is in the file
  bool save_failed = false;  ///< the save failed, so that the file may be damaged
};

/// Writes the source's mapped tags and first picture over 100 bytes into the M4A file, and with
/// a store (a WAV's) the store, with the checksum of the tags as written; `aiff_texts` are an
/// AIFF's text chunks when its facts were read already. false, with *error set, when the tags
/// could not be read or written: the file is then as ffmpeg wrote it (the store aside) unless
/// the save failed. Without the tag library nothing is written, and that is no failure.
bool copy_metadata_to_m4a(const std::string& source_path, Container source,
                          const std::string& m4a_path, ChunkStore* store,
                          const std::vector<AiffText>* aiff_texts, TagCopy* copy,
                          std::string* error);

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
