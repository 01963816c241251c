#pragma once
#include <QString>

// What the stall indicator shows for a run: its label, colour and whether the spinner turns.
struct ActivityStatus {
    enum class Tone { Secondary, Accent, Orange };
    QString text;
    Tone tone = Tone::Secondary;
    bool spinning = true;

    // `silentMs`: time since the last event or the user's last reply.
    static ActivityStatus forRun(qint64 silentMs, bool awaitingApproval);
};
