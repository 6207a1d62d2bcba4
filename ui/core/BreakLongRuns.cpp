#include "ui/core/BreakLongRuns.h"

namespace vexa::ui {

namespace {

constexpr qsizetype kMaxRun = 4096;

bool isSeparator(QChar c, QChar breakChar) {
    const char16_t u = c.unicode();
    if (u > 255) return false;
    return u == 9 || u == 10 || u == 11 || u == 13 || u == 28 || u == 32 || c == breakChar;
}

}  // namespace

QString BreakLongRuns(const QString& s, QChar breakChar) {
    const qsizetype length = s.size();
    if (length <= kMaxRun) return s;

    QString result = s;
    qsizetype run = 0;
    // The visited positions are fixed by the input's length: after insertions the
    // last characters of the lengthened text stay unvisited (the dialogs rely on the
    // exact break positions this gives).
    for (qsizetype pos = 1; pos <= length - 1; ++pos) {
        const QChar c = result.at(pos - 1);
        if (isSeparator(c, breakChar)) {
            run = 0;
        } else if (run <= kMaxRun) {
            ++run;
        } else {
            qsizetype at = pos;  // directly after the current character
            if (c.isHighSurrogate() && at < result.size() && result.at(at).isLowSurrogate()) ++at;
            result.insert(at, breakChar);
            run = 2;
        }
    }
    return result;
}

}  // namespace vexa::ui
