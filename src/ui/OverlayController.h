#pragma once
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QTimer>
#include <functional>

class OverlayPanel;
class OverlayCard;
class OverlayLabel;
class WaveformView;
class RecCapBar;
class ProgressBar;
class QWidget;

// The small floating panel at the bottom of the main screen through which a dictation
// talks to the user: preparing, recording with level and time cap, progress, the text as
// it streams in, and the result waiting for confirmation.
//
// Every show/update/hide call may come from any thread; the work is queued to the main
// thread and applied there in call order. The accessors below are for the main thread.
class OverlayController : public QObject {
    Q_OBJECT
public:
    // The current input level, 0..1; polled on the main thread while recording.
    using LevelProvider = std::function<float()>;

    explicit OverlayController(QObject* parent = nullptr);
    ~OverlayController() override;

    void showPreparing(const QString& text);
    void showRecording(LevelProvider level, const QString& hint);
    void updateRecordingProgress(double fraction, int secsLeft);
    void showSttPerfecting(const QString& draft, double fraction);
    void showProcessing(const QString& text);
    void showPolishStream(const QString& text, const QString& hintText);
    void showResult(const QString& text, const QString& prefix, const QString& hintText, bool glow);
    void hide();

    // Called on the main thread for a click on the panel. Set it on the main thread.
    std::function<void()> onCancel;

    // Inspection (main thread). Views that are not part of the current state are hidden.
    OverlayPanel* panel() const { return m_panel; }
    OverlayCard* card() const;
    WaveformView* wave() const { return m_wave; }
    RecCapBar* recBar() const { return m_recBar; }
    ProgressBar* prog() const { return m_prog; }
    OverlayLabel* label() const { return m_label; }
    QScrollArea* scroll() const { return m_scroll; }
    QLabel* recHintLabel() const { return m_recHintLabel; }
    QLabel* liveHintLabel() const { return m_liveHintLabel; }
    const QString& recWarnHint() const { return m_recWarnHint; }
    bool liveActive() const { return m_liveActive; }
    bool levelTimerActive() const { return m_levelTimer.isActive(); }
    // Whether `view` is currently shown on the card (directly or inside the scroll view).
    bool isOnCard(const QWidget* view) const;
    // Largest text height the screen allows.
    static int maxTextHeight();

private:
    void post(std::function<void()> work);
    void ensurePanel();
    void layout(int width, int height);
    void reset();
    void removeAllSubviews();
    void place(QWidget* view, double x, double y, double width, double height);
    void bringToFront();
    QLabel* addLabel(const QString& text, const QFont& font, const QColor& color, Qt::Alignment align);
    void renderLive(const QString& text, const QVector<QColor>& colors, const QString& hint, bool blueHint, bool showBar,
                    bool warningPhase);

    void doShowPreparing(const QString& text);
    void doShowRecording(LevelProvider level, const QString& hint);
    void doUpdateRecordingProgress(double fraction, int secsLeft);
    void doShowSttPerfecting(const QString& draft, double fraction);
    void doShowProcessing(const QString& text);
    void doShowPolishStream(const QString& text, const QString& hintText);
    void doShowResult(const QString& text, const QString& prefix, const QString& hintText, bool glow);
    void doHide();
    void cardClicked();

    OverlayPanel* m_panel = nullptr;
    WaveformView* m_wave = nullptr;
    ProgressBar* m_prog = nullptr;
    RecCapBar* m_recBar = nullptr;
    OverlayLabel* m_label = nullptr;
    QPointer<QLabel> m_recHintLabel;
    QPointer<QScrollArea> m_scroll;
    QPointer<QLabel> m_liveHintLabel;
    QTimer m_levelTimer;
    LevelProvider m_levelProvider;
    bool m_liveActive = false;
    QString m_recWarnHint;
};
