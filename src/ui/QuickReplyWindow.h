#pragma once
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QuickReplyModel;
class QuickReplyTable;

// The editor of the account's quick-reply phrases. Edits change only the working copy
// (`items`); "保存" sends the whole list to the service. One editor exists at a time; it
// lives until its window closes.
//
// The editor stays read-only until a load has succeeded, so a list that could not be
// read is never saved over the one the service holds.
class QuickReplyWindow : public QObject {
    Q_OBJECT
public:
    // Opens the editor (building it if needed), loads the list and brings it to the front.
    // An open editor keeps its first callback, and keeps unsaved edits instead of reloading.
    static QuickReplyWindow* show(std::function<void()> onSaved);
    // The open editor, or null.
    static QuickReplyWindow* shared();

    void load();
    void addFromInput();
    void deleteSelected();
    void editRow(int row);
    void save();
    // Moves the phrase at `from` into the gap above row `gap` (gap == count: to the end).
    bool moveRow(int from, int gap);

    // Whether the list may be changed now: loaded, and no request under way.
    bool editable() const { return m_loaded && !m_busy; }
    bool busy() const { return m_busy; }
    const QStringList& items() const { return m_items; }
    QWidget* window() const { return m_window; }
    QuickReplyTable* table() const { return m_table; }
    QuickReplyModel* model() const { return m_model; }
    QLabel* status() const { return m_status; }
    QLineEdit* inputField() const { return m_inputField; }
    QPushButton* addButton() const { return m_addButton; }
    QPushButton* deleteButton() const { return m_deleteButton; }
    QPushButton* saveButton() const { return m_saveButton; }
    QPushButton* reloadButton() const { return m_reloadButton; }

    static constexpr int kWidth = 540;
    static constexpr int kHeight = 580;

private:
    enum class Tone { Plain, Success, Failure };

    explicit QuickReplyWindow(std::function<void()> onSaved);
    void buildWindow();
    void reload(int selectRow = -1);
    void setStatus(const QString& text, Tone tone = Tone::Plain);
    void applyEditable();
    void returnPressed();
    void loaded(const std::optional<QStringList>& list);
    void saved(const std::optional<QStringList>& list);
    void finishEdit(int row, const QString& before, const QString& typed);

    QPointer<QWidget> m_window;
    QuickReplyTable* m_table = nullptr;
    QuickReplyModel* m_model = nullptr;
    QLabel* m_status = nullptr;
    QLineEdit* m_inputField = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_reloadButton = nullptr;
    QStringList m_items;
    std::function<void()> m_onSaved;
    bool m_loaded = false; // a load has succeeded: the working copy started from the service's list
    bool m_busy = false;   // a load or save is under way
    bool m_dirty = false;  // the working copy has changes not yet saved

    static QPointer<QuickReplyWindow> s_shared;
};
