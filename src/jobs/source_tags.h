// The tags of a source the tag step copies into its ALAC file, whatever holds them, as the
// ID3v2 frames the tag table names: a WAV's ID3 chunk; an AIFF's ID3 chunk and its text chunks;
// a FLAC's Vorbis comment and PICTURE blocks.
#pragma once

#include <string>
#include <vector>

#include "aiff.h"
#include "format.h"
#include "tag_editor.h"

namespace tessalind {

/// The source's tags as frames keyed as the tag table's ID3v2 column names them, its pictures
/// as "APIC:" frames in the order the cover is chosen from: none without tags. OtherKind, with
/// no frames, when the file is not of the source's container (an RF64 WAV among them); Failed,
/// with *error set, when they cannot be read, and for an M4A, whose tags no M4A copies. An
/// AIFF's text chunks are `aiff_texts` where its facts were read already, else read from the
/// file.
TagRead read_source_frames(const std::string& path, Container source, Id3Frames* frames,
                           std::string* error, const std::vector<AiffText>* aiff_texts = nullptr);

/// A FLAC's Vorbis comment and pictures as frames: for each row, the values of the first of its
/// fields the comment holds, joined by "/" as several values of an ID3v2 frame are; a number
/// and its total, whether written "3/12" or apart; the front covers first, then the others.
Id3Frames frames_of_vorbis(const FlacTags& tags);

/// The AIFF's text chunks as frames, several of one id joined by "/", for the rows none of the
/// ID3 chunk's frames already fill: those come first.
void add_aiff_text_frames(const std::vector<AiffText>& texts, Id3Frames& frames);

}  // namespace tessalind
