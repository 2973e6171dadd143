// Result codes of the conversion's steps. The first one that is not Success ends the work; the entry
// points of Interface turn any of them into their own answer.
#pragma once

namespace SmfConverter_PLOME_M {

namespace SmfResult {
enum Code : int {
    Success = 0,
    // A phrase header or attribute chunk that is short, or a position of another kind than ticks.
    MalformedChunk = 1,
    // A write, seek or position query on the output file that failed.
    WriteFailed = 1,
    // Malformed or incomplete data, or a track that cannot be written (also past the file's budget).
    BadData = 2,
    // Pattern attributes that disagree: begin and end counts, or a resolution other than the header's.
    InconsistentPattern = 3,
};
} // namespace SmfResult

} // namespace SmfConverter_PLOME_M
