#pragma once
#include "../Accessibility.h"

#include <QHash>

class FakeAccessibility : public Accessibility {
public:
    bool trusted() override { return m_trusted; }
    bool promptForTrust() override { ++m_prompts; return m_canPrompt; }
    QList<RunningApp> applications() override { return m_applications; }
    /* An unknown pid gives a default-constructed ElementPtr here and a front window of 0 below,
       from QHash::value. */
    ElementPtr application(qint64 pid) override { return m_elements.value(pid); }
    quint64 frontWindow(qint64 pid) override { return m_frontWindows.value(pid); }

    bool m_trusted = true;
    bool m_canPrompt = false;
    int m_prompts = 0;
    QList<RunningApp> m_applications;
    QHash<qint64, ElementPtr> m_elements;
    QHash<qint64, quint64> m_frontWindows;
};
