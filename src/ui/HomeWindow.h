#pragma once
#include "userdata/Entry.h"

#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class ClosureButton;
class QVBoxLayout;

// The application's main window: a sidebar with three tabs (the dashboard of lifetime
// statistics and recent dictations, the full history, the vocabulary) and the account,
// hotkey, update and feedback buttons. One window at a time; closing it drops it.
//
// Tabs are rebuilt from scratch whenever they are selected, from the event loop: a
// rebuild asked for by a button inside the tab must not take that button away while its
// click is still running. Views a late answer may reach are held as QPointer.
class HomeWindow : public QWidget {
    Q_OBJECT
public:
    enum class Tab { home, history, vocab };

    static constexpr int kWidth = 780;
    static constexpr int kHeight = 540;
    static constexpr int kSidebarWidth = 188;
    static constexpr int kHistoryPage = 60;
    static constexpr int kRecentCount = 3;

    // Opens the window on the dashboard, or refreshes the open one; then brings it forward.
    // onLogin runs after a sign-in, switch or sign-out made here; onSetHotkey from the
    // hotkey button.
    static HomeWindow* show(const QString& hotKeyName, std::function<void()> onLogin,
                            std::function<void()> onSetHotkey);
    // The open window, or null.
    static HomeWindow* shared();

    // The account button's title, then the current tab again.
    void refresh();
    // A newly recorded hotkey: the dashboard's usage hint names it.
    void setHotKeyName(const QString& name);
    void select(Tab tab);
    // Opens the correction card of entry on the given tab, caret at the end of its text.
    void enterEdit(const Entry& entry, Tab tab);
    void accountTapped();
    // "d" seconds ago as the history shows it; nowT is the current time.
    static QString relativeTime(double t, double nowT);
    static QString relativeTime(double t);

    // History tab.
    void saveEdit(Tab tab);
    void cancelEdit(Tab tab);
    void showMore();
    void exportHistory();
    void importHistory();
    void clearHistory();
    // Puts text on the clipboard; false when the clipboard refused it.
    bool copyText(const QString& text);

    // Vocabulary tab.
    void reloadVocab();
    void addVocab();
    void deleteVocab(const QString& word);
    void populateVocab(const QStringList& words);

    Tab tab() const { return m_tab; }
    int historyLimit() const { return m_historyLimit; }
    std::optional<double> editingEntryT() const { return m_editingEntryT; }
    QString hotKeyName() const { return m_hotKeyName; }
    // Whether the current tab is waiting to be rebuilt.
    // A rebuild is queued, or rows of the history page are still being added.
    bool rebuildPending() const { return m_rebuildQueued || m_rowsPending; }
    QWidget* content() const { return m_content; }
    QLabel* historyStatus() const { return m_historyStatus; }
    QLabel* homeStatus() const { return m_homeStatus; }
    QPlainTextEdit* editingField() const { return m_editingField; }
    QWidget* vocabListView() const { return m_vocabListView; }
    QLineEdit* vocabInput() const { return m_vocabInput; }
    QLabel* vocabStatus() const { return m_vocabStatus; }
    ClosureButton* navButton(Tab tab) const;
    ClosureButton* accountButton() const { return m_accountBtn; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    enum class Tone { success, failure, hint };

    HomeWindow(const QString& hotKeyName, std::function<void()> onLogin, std::function<void()> onSetHotkey);
    QWidget* buildSidebar();
    void updateAccountButton();
    void rebuildNow();
    void openLogin();
    void logout();
    void afterLogin();

    // Dashboard.
    QWidget* buildHome();
    QWidget* recentRow(const Entry& e);
    // History.
    QWidget* buildHistory();
    QWidget* historyRow(const Entry& e);
    // Adds rows from..end of page to the list, a few per turn of the event loop.
    void addHistoryRows(QPointer<QWidget> doc, QVBoxLayout* list, QList<Entry> page, int from, int generation);
    // The first screenful is built at once, the rest in turns of a few rows.
    static constexpr int kRowsAtOnce = 10;
    static constexpr int kRowsPerTurn = 8;
    QWidget* editingCard(const Entry& e, Tab tab);
    // The status of the history tab (and the dashboard): shown at once, or by the tab
    // that the queued rebuild makes.
    void setStatus(const QString& text, Tone tone);
    void applyPendingStatus(QLabel* label);
    // The end of an import: a failure's text, or the backup's entries ordered by time.
    void imported(const QString& failure, const std::optional<QList<Entry>>& entries);
    // Vocabulary.
    QWidget* buildVocab();
    void sendVocab(const QString& path, const std::optional<QJsonObject>& body, const QString& failure,
                   const QString& restoreInput);
    void vocabAnswered(quint64 seq, const std::optional<QStringList>& words, const QString& failure,
                       const QString& restoreInput);
    void setVocabStatus(const QString& text);

    QString m_site;
    QString m_hotKeyName;
    std::function<void()> m_onLogin;
    std::function<void()> m_onSetHotkey;

    QVBoxLayout* m_contentHost = nullptr;
    QPointer<QWidget> m_content;
    ClosureButton* m_navHome = nullptr;
    ClosureButton* m_navHistory = nullptr;
    ClosureButton* m_navVocab = nullptr;
    ClosureButton* m_accountBtn = nullptr;
    Tab m_tab = Tab::home;
    bool m_rebuildQueued = false;
    bool m_rowsPending = false;
    int m_rowsGeneration = 0;

    QPointer<QLabel> m_historyStatus;
    QPointer<QLabel> m_homeStatus;
    QString m_pendingStatus;
    Tone m_pendingTone = Tone::success;
    std::optional<double> m_editingEntryT;
    int m_historyLimit = kHistoryPage;
    QPointer<QPlainTextEdit> m_editingField;

    QPointer<QWidget> m_vocabListView;
    QPointer<QLineEdit> m_vocabInput;
    QPointer<QLabel> m_vocabStatus;
    quint64 m_vocabSeq = 0;     // the number of the last request sent
    quint64 m_vocabApplied = 0; // the number of the request whose answer is shown

    static QPointer<HomeWindow> s_shared;
};
