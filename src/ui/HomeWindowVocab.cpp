// The vocabulary tab: the account's word list on the service, with adding and deleting.
#include "HomeWindow.h"

#include "ClosureButton.h"
#include "HomeCard.h"
#include "HomeStyle.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "engines/Backend.h"
#include "engines/LocalMode.h"
#include "platform/Platform.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {
// Vocabulary lines containing this arrow are correction pairs; vocabRow marks them with a 🔁
// prefix.
const QString kArrow = QStringLiteral("→");

// Builds one card per word, with a "✕" button that runs onDelete; the card shows the word and
// wraps it when it is long.
QWidget* vocabRow(const QString& word, std::function<void()> onDelete, QWidget* parent)
{
    auto* card = new HomeCard(QMargins(12, 7, 10, 7), parent);
    card->setMinimumPanelWidth(200);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const QString shown = word.contains(kArrow) ? QStringLiteral("🔁 ") + word : word;
    QLabel* text = HomeStyle::label(shown, 14, card);
    text->setWordWrap(true);
    row->addWidget(text, 1, Qt::AlignVCenter);
    auto* del = new ClosureButton(QStringLiteral("✕"), std::move(onDelete), card);
    HomeStyle::makeBorderless(del, HomeStyle::secondary());
    // The accessible name includes the word, so each delete button can be told apart by assistive
    // tools.
    del->setAccessibleName(QStringLiteral("删除 ") + word);
    del->setToolTip(QStringLiteral("删除"));
    del->setAutoDefault(false);
    del->setFixedWidth(28);
    row->addWidget(del, 0, Qt::AlignVCenter);
    return card;
}
} // namespace

QWidget* HomeWindow::buildVocab()
{
    auto* root = new QWidget;
    root->setAccessibleName(QStringLiteral("我的词库"));
    auto* box = new QVBoxLayout(root);
    box->setContentsMargins(28 - HomeCard::kShadow, 24, 28 - HomeCard::kShadow, 24);
    box->setSpacing(0);
    box->addLayout(HomeCard::aligned(HomeStyle::label(QStringLiteral("我的词库"), 22, root, QFont::Bold)));
    box->addSpacing(6);
    QLabel* explain = HomeStyle::label(QStringLiteral("加入人名、专有名词、你常打的词，语音整理时会优先按它纠正，识别更准。\n"
                                                      "纠错对写成「听错的→正确的」，例如：帐号→账号。"),
                                       12, root);
    explain->setWordWrap(true);
    box->addLayout(HomeCard::aligned(explain));

    // Answers still on their way land in this tab's list, not in one taken down.
    m_vocabListView = nullptr;
    m_vocabInput = nullptr;
    m_vocabStatus = nullptr;
    QPointer<HomeWindow> self(this);
    // With no token and local mode off, only a login prompt is shown. The vocabulary pointers stay
    // null, so addVocab returns at once and late answers find no list to fill.
    if (Platform::get().defaults().string(QStringLiteral("token")).isEmpty() && !LocalMode::active()) {
        box->addSpacing(14);
        box->addLayout(HomeCard::aligned(HomeStyle::label(QStringLiteral("请先登录后再管理词库。"), 14, root)));
        box->addSpacing(8);
        auto* login = new ClosureButton(QStringLiteral("去登录"), [self] { if (self) self->openLogin(); }, root);
        login->setAutoDefault(false);
        box->addLayout(HomeCard::aligned(login, Qt::AlignLeft));
        box->addStretch(1);
        return root;
    }

    box->addSpacing(14);
    auto* inputRow = new QHBoxLayout;
    HomeCard::alignLayout(inputRow);
    inputRow->setSpacing(8);
    auto* input = new QLineEdit(root);
    input->setPlaceholderText(QStringLiteral("输入词，空格或逗号分隔；纠错写 听错的→正确的"));
    input->setAccessibleName(input->placeholderText());
    input->setFont(HomeStyle::font(root, 14));
    // Pressing Enter in the field and clicking "添加" both go through addVocab.
    connect(input, &QLineEdit::returnPressed, this, [self] { if (self) self->addVocab(); });
    inputRow->addWidget(input, 1);
    auto* add = new ClosureButton(QStringLiteral("添加"), [self] { if (self) self->addVocab(); }, root);
    add->setAutoDefault(false);
    inputRow->addWidget(add);
    box->addLayout(inputRow);
    // The status label is hidden until setVocabStatus gives it text, and it is drawn in red.
    QLabel* status = HomeStyle::label(QString(), 12, root, QFont::Medium);
    HomeStyle::setTextColor(status, HomeStyle::red());
    status->hide();
    box->addSpacing(4);
    box->addLayout(HomeCard::aligned(status));
    box->addSpacing(10);

    auto* doc = new QWidget;
    auto* list = new QVBoxLayout(doc);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(6 - 2 * HomeCard::kShadow);
    // The list has no stretch, so top alignment keeps short lists at the top of the scroll area.
    list->setAlignment(Qt::AlignTop);
    box->addWidget(HomeStyle::scroller(doc, root), 1);

    // The pointers are set only after all the widgets exist; the GET issued next fills this list
    // when it answers.
    m_vocabListView = doc;
    m_vocabInput = input;
    m_vocabStatus = status;
    reloadVocab();
    return root;
}

void HomeWindow::reloadVocab()
{
    // With no body the request is a GET, and there is no typed text to put back if it fails.
    sendVocab(QStringLiteral("/api/vocab"), std::nullopt, QStringLiteral("词库读取失败，请稍后再试"), QString());
}

void HomeWindow::addVocab()
{
    if (!m_vocabInput)
        return;
    const QString text = m_vocabInput->text().trimmed();
    if (text.isEmpty())
        return;
    // The field is cleared at once; the text is passed as restoreInput so a failed add can put it
    // back.
    m_vocabInput->clear();
    sendVocab(QStringLiteral("/api/vocab/add"), QJsonObject{{QStringLiteral("text"), text}},
              QStringLiteral("添加失败，请稍后再试"), text);
}

void HomeWindow::deleteVocab(const QString& word)
{
    sendVocab(QStringLiteral("/api/vocab/delete"), QJsonObject{{QStringLiteral("word"), word}},
              QStringLiteral("删除失败，请稍后再试"), QString());
}

void HomeWindow::sendVocab(const QString& path, const std::optional<QJsonObject>& body, const QString& failure,
                           const QString& restoreInput)
{
    // Every request gets the next sequence number, whatever its endpoint; the method follows from
    // whether a body is given.
    const quint64 seq = ++m_vocabSeq;
    const QByteArray method = body ? QByteArray("POST") : QByteArray("GET");
    QPointer<HomeWindow> self(this);
    // Backend::vocabTry runs off the main thread, and its answer is handed to vocabAnswered on the
    // main thread.
    onBackground([self, seq, path, method, body, failure, restoreInput] {
        const std::optional<QStringList> words = Backend::vocabTry(path, method, body);
        onMain([self, seq, words, failure, restoreInput] {
            if (self)
                self->vocabAnswered(seq, words, failure, restoreInput);
        });
    });
}

void HomeWindow::vocabAnswered(quint64 seq, const std::optional<QStringList>& words, const QString& failure,
                               const QString& restoreInput)
{
    if (!words) {
        // The list stays as it was, and what the user typed comes back to be tried again.
        if (m_vocabInput && !restoreInput.isEmpty() && m_vocabInput->text().isEmpty())
            m_vocabInput->setText(restoreInput);
        setVocabStatus(failure);
        return;
    }
    // Requests are numbered: an answer to an older one that arrives late is out of date.
    if (seq < m_vocabApplied) {
        Log::i(QStringLiteral("HOME 词库旧回答到得晚,不显示 seq=%1 shown=%2").arg(seq).arg(m_vocabApplied));
        return;
    }
    m_vocabApplied = seq;
    setVocabStatus(QString());
    populateVocab(*words);
}

void HomeWindow::setVocabStatus(const QString& text)
{
    if (!m_vocabStatus)
        return;
    m_vocabStatus->setText(text);
    // Empty text hides the label, so a successful answer also removes an earlier error.
    m_vocabStatus->setVisible(!text.isEmpty());
}

void HomeWindow::populateVocab(const QStringList& words)
{
    QWidget* view = m_vocabListView;
    if (!view)
        return;
    auto* list = static_cast<QVBoxLayout*>(view->layout());
    // Every item is taken out from the front until the layout is empty, and the emptied layout is
    // filled again below.
    while (QLayoutItem* item = list->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // A row's "✕" may be the click still running.
            w->hide();
            // deleteLater, not delete, because the click being handled may belong to one of these
            // rows.
            w->deleteLater();
        }
        delete item;
    }
    if (words.isEmpty()) {
        QLabel* none = HomeStyle::label(QStringLiteral("还没有词。加上你常打的人名/专有名词试试。"), 13, view);
        HomeStyle::setTextColor(none, HomeStyle::tertiary());
        // The hint is inset by the shadow width, so its text lines up with the panels of the
        // cards.
        none->setContentsMargins(HomeCard::kShadow, 0, HomeCard::kShadow, 0);
        list->addWidget(none);
        return;
    }
    QPointer<HomeWindow> self(this);
    for (const QString& w : words)
        list->addWidget(vocabRow(w, [self, w] { if (self) self->deleteVocab(w); }, view));
}
