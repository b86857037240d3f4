#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QXmlStreamAttributes>

#include <memory>
#include <optional>

#include "upload/UploadError.h"

// Turns the upload server's XML answer into dictionaries, arrays and texts. Only elements named
// in itemNeedsArray or itemNeedsDictionary (compared in lower case) open a container; every other
// element is a leaf whose trimmed text is stored under its name in the current container. A
// document holding an html element is refused.
//
// The answer comes from outside: no DTD is processed (a document declaring entities is refused),
// and an answer larger than kMaxAnswerSize or nested deeper than kMaxDepth is a parser error.
// One parser serves one document and one thread.
class QuilNSXmlParser
{
public:
    static constexpr qsizetype kMaxAnswerSize = 1024 * 1024;
    static constexpr int kMaxDepth = 64;

    enum ErrorCode : qlonglong {
        NotWellFormed = 1,
        PrematureEndOfDocument = 2,
        HtmlDocument = 3,
        EntityDeclarations = 4,
        AnswerTooLarge = 5,
        NestingTooDeep = 6,
    };

    // A dictionary or an array under construction.
    struct Node
    {
        bool isArray = false;
        QVariantMap dictionary;
        QVariantList array;

        static std::shared_ptr<Node> newDictionary(QVariantMap entries = {});
        static std::shared_ptr<Node> newArray();
        QVariant toVariant() const;
    };
    using NodePtr = std::shared_ptr<Node>;

    // The parser on the answer's bytes (initWithData:), with namespace processing off: names are
    // matched as written, prefix included.
    explicit QuilNSXmlParser(QByteArray data);

    // Runs over the whole document; false on a malformed or refused document, with parserError().
    bool parse();
    const UploadError &parserError() const { return fParserError; }

    void pushOnStack(NodePtr node);
    // The top of mStack, removed; null when the stack is empty.
    NodePtr popFromStack();
    // With a value: appended to an array curNode, stored under name in a dictionary curNode,
    // dropped without a node; mCurrentStringValue is cleared in each case. A null value does
    // nothing.
    void addToCurNodeWithData(const QString &value, const QString &name);
    // With a value: appended to an array parent, stored under name in a dictionary parent.
    void addToParNode(const NodePtr &parent, const QVariant &value, const QString &name);

    // ---- State, in the order the parser keeps it.
    // The result, set when the document ends.
    std::optional<QVariantMap> mDictionary;
    // The last non-blank piece of character data not yet consumed, trimmed; null when none.
    QString mCurrentStringValue;
    // The enclosing nodes, top first; at the start one empty dictionary, the document holder.
    QList<NodePtr> mStack;
    NodePtr curNode;
    QSet<QString> itemNeedsArray{QStringLiteral("ids"), QStringLiteral("groupcodes")};
    QSet<QString> itemNeedsDictionary{QStringLiteral("response"), QStringLiteral("subdictionary"),
                                      QStringLiteral("subdictionary2")};
    // The key whose dictionary becomes the result when the document holds it; null for none.
    QString rootKey = QStringLiteral("response");
    // Every event also writes a trace line.
    bool doVerbose = false;

private:
    enum class Container { None, Array, Dictionary };
    Container containerKind(const QString &name) const;

    // The events; false from didStartElement aborts the parse.
    void parserDidStartDocument();
    bool didStartElement(const QString &name, const QXmlStreamAttributes &attributes);
    void foundCharacters(const QString &text);
    void didEndElement(const QString &name);
    void foundComment(const QString &text);
    void parseErrorOccurred(const UploadError &error);
    void parserDidEndDocument();

    QByteArray fData;
    UploadError fParserError;
};
