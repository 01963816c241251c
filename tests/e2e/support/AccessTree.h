/*
 * Reads a process's accessibility tree by running the elemscan probe and parsing its JSON output.
 * The recursive collect walks that output depth-first, parents before children, and AccessTree
 * turns each element into a Node. Every call to labels, nodes or find runs elemscan again, so each
 * answer is a fresh snapshot. waitNode, shows and gone poll those snapshots for up to 30 s. press
 * and setText first wait for an enabled control with the label, then act on it through its path.
 */
#pragma once
// A process's accessibility tree as elemscan prints it: controls found by the words they
// show, pressed and typed into the way assistive technology does.
#include "e2e/support/TaviMacProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QTest>

#include <functional>

// Blocks in waitForFinished without turning the event loop, so this only suits probing another
// process. A run that has not finished within 60 s aborts the whole test binary through qFatal.
inline QJsonObject elemscan(const QStringList& args)
{
    QProcess p;
    p.start(testBinary("src/probe/elemscan"), args);
    if (!p.waitForFinished(60000))
        qFatal("elemscan did not finish: %s", qPrintable(args.join(' ')));
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// Depth-first, so each node reaches the callback before any of its descendants, in document order.
inline void collect(const QJsonArray& nodes, const std::function<void(const QJsonObject&)>& each)
{
    for (const QJsonValue& v : nodes) {
        each(v.toObject());
        collect(v.toObject().value("children").toArray(), each);
    }
}

struct Node {
    QString path;
    QString role;
    // toBool(true) below keeps a node enabled when elemscan leaves out the key.
    bool enabled = true;
    QRect frame;
    QString label;
    // An empty path is what find and waitNode return when nothing matched.
    bool found() const { return !path.isEmpty(); }
};

class AccessTree {
public:
    // pid: the process, asked anew each time (a test may restart it).
    explicit AccessTree(std::function<QString()> pid) : m_pid(std::move(pid)) {}

    QStringList labels() const
    {
        QStringList out;
        for (const Node& n : nodes())
            out << n.label;
        return out;
    }
    // Every node, parents before their children.
    QList<Node> nodes() const
    {
        QList<Node> out;
        collect(tree(), [&out](const QJsonObject& n) {
            const QJsonObject f = n.value("frame").toObject();
            out << Node{n.value("path").toString(), n.value("role").toString(), n.value("enabled").toBool(true),
                        QRect(f.value("x").toInt(), f.value("y").toInt(), f.value("w").toInt(), f.value("h").toInt()),
                        n.value("label").toString()};
        });
        return out;
    }
    // The first control (not plain text) showing this label.
    Node find(const QString& label) const
    {
        // Skipping AXStaticText keeps a plain label with the same words from shadowing the button
        // or field that shows them.
        for (const Node& n : nodes())
            if (n.label == label && n.role != "AXStaticText")
                return n;
        return {};
    }
    // Waits for a control with this label (up to 30 s).
    Node waitNode(const QString& label, const std::function<bool(const Node&)>& ready = {}) const
    {
        Node n;
        (void)QTest::qWaitFor([&] {
            n = find(label);
            return n.found() && (!ready || ready(n));
        }, 30000);
        return n;
    }
    bool shows(const QString& label) const
    {
        return QTest::qWaitFor([&] { return labels().contains(label); }, 30000);
    }
    bool gone(const QString& label) const
    {
        return QTest::qWaitFor([&] { return !labels().contains(label); }, 30000);
    }
    bool press(const QString& label) const
    {
        const Node n = waitNode(label, [](const Node& x) { return x.enabled; });
        // Success means elemscan's reply carries no "error" key.
        return n.found() && elemscan({"press", "--pid", m_pid(), "--path", n.path}).value("error").isUndefined();
    }
    bool setText(const QString& label, const QString& text) const
    {
        const Node n = waitNode(label, [](const Node& x) { return x.enabled; });
        // Success means elemscan reports back, under "set", exactly the text that was asked for.
        return n.found() && elemscan({"settext", "--pid", m_pid(), "--path", n.path, "--text", text}).value("set").toString() == text;
    }

private:
    // Only the root's "children" are kept; the root object itself never becomes a Node.
    QJsonArray tree() const { return elemscan({"tree", "--pid", m_pid()}).value("children").toArray(); }

    std::function<QString()> m_pid;
};
