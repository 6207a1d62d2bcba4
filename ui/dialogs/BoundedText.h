#pragma once
#include <QString>

#include <cstddef>

namespace vexa::ui {

// The most of a text that a box lays out, in bytes of its UTF-8 form. A label lays out
// its whole text for every size it is asked (word wrap tries several widths): megabytes
// of a peer's or a file's text took minutes, while 64 KiB is more than anyone reads in a
// box and still lays out in a moment.
inline constexpr std::size_t kShownTextBytes = 64 * 1024;

// The most lines a box lays out. Bytes alone are no bound of the work: every line (and
// every tab stop) is laid out as a piece of its own, and 64 KiB of one-character lines
// took seconds where 64 KiB of words takes a fraction of one.
inline constexpr int kShownLines = 2000;

// The text as a box shows it: unchanged when it fits kShownTextBytes and kShownLines,
// else its first characters up to that many bytes and lines (a line break or a tab each
// ends a line here, CR LF one break), cut between two characters (never inside a
// character or a surrogate pair), followed by "…". Only what is laid out is bounded: the
// caller keeps the whole text (the exception's message, the dialog history).
QString BoundedShownText(const QString& text, std::size_t maxBytes = kShownTextBytes, int maxLines = kShownLines);

// A text shown on one line of a list or an inspector: control characters and line or
// paragraph separators as blanks, at most maxChars characters, a longer one cut (never
// inside a surrogate pair) and ending in "…". A list measures and draws its entries on
// every paint: a name of a megabyte slowed every action to seconds.
QString OneLineShownText(const QString& text, int maxChars);

}  // namespace vexa::ui
