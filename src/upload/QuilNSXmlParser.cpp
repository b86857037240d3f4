/*
 * Walks an XML answer with QXmlStreamReader and builds nested dictionaries and arrays from it,
 * event by event. parse() drives the loop: a container element becomes curNode and the enclosing
 * node goes on mStack, character data waits in mCurrentStringValue, and end tags store that text
 * or fold the finished node into its parent. At the end of the document the outermost dictionary,
 * or the one under rootKey, becomes mDictionary. parse() does not reset this state, so an object
 * is good for one run.
 */
#include "upload/QuilNSXmlParser.h"

#include <QXmlStreamReader>

#include <utility>

#include "logging/Diagnostics.h"

namespace {

const QString kCommentRule = QString(42, QLatin1Char('='));

QString describeAttributes(const QXmlStreamAttributes &attributes)
{
    QStringList parts;
    for (const QXmlStreamAttribute &attribute : attributes) {
        parts << attribute.qualifiedName().toString() + QLatin1Char('=') +
                     attribute.value().toString();
    }
    return parts.join(QLatin1String(", "));
}

} // namespace

std::shared_ptr<QuilNSXmlParser::Node> QuilNSXmlParser::Node::newDictionary(QVariantMap entries)
{
    auto node = std::make_shared<Node>();
    node->dictionary = std::move(entries);
    return node;
}

std::shared_ptr<QuilNSXmlParser::Node> QuilNSXmlParser::Node::newArray()
{
    auto node = std::make_shared<Node>();
    node->isArray = true;
    return node;
}

// The QVariant holds a copy of the contents, so a node must be complete before it goes into its
// parent; didEndElement adds it, not didStartElement.
QVariant QuilNSXmlParser::Node::toVariant() const
{
    return isArray ? QVariant(array) : QVariant(dictionary);
}

QuilNSXmlParser::QuilNSXmlParser(QByteArray data)
    : mStack{Node::newDictionary()}
    , fData(std::move(data))
{
}

// The name is lowered only for the lookup: entries of both sets must be in lower case, while the
// result keeps the document's spelling, so an element IDs is an array stored under "IDs". Start
// and end of an element both ask here, so changing the sets during a parse would unbalance mStack.
QuilNSXmlParser::Container QuilNSXmlParser::containerKind(const QString &name) const
{
    const QString lower = name.toLower();
    if (itemNeedsDictionary.contains(lower)) {
        return Container::Dictionary;
    }
    if (itemNeedsArray.contains(lower)) {
        return Container::Array;
    }
    return Container::None;
}

bool QuilNSXmlParser::parse()
{
    // The limit itself passes: 1048576 bytes are parsed, 1048577 are refused before a reader
    // exists, hence an error without line and column.
    if (fData.size() > kMaxAnswerSize) {
        parseErrorOccurred(
            {AnswerTooLarge, kParserErrorDomain,
             QStringLiteral("The answer is larger than %1 bytes.").arg(kMaxAnswerSize)});
        return false;
    }
    QXmlStreamReader reader(fData);
    reader.setNamespaceProcessing(false);
    int depth = 0;
    const auto fail = [&](qlonglong code, const QString &description) {
        parseErrorOccurred(
            {code, kParserErrorDomain, description, reader.lineNumber(), reader.columnNumber()});
        return false;
    };
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartDocument:
            parserDidStartDocument();
            break;
        case QXmlStreamReader::DTD:
            // Entities in the answer would be expanded by the reader: refuse them outright.
            if (!reader.entityDeclarations().isEmpty() ||
                reader.text().contains(QLatin1String("<!ENTITY"))) {
                return fail(
                    EntityDeclarations,
                    QStringLiteral("The answer declares entities, which are not accepted."));
            }
            break;
        case QXmlStreamReader::StartElement:
            // Leaves count as well as containers. The 64th open level is accepted; the 65th ends
            // the parse before a node is made for it.
            if (++depth > kMaxDepth) {
                return fail(NestingTooDeep,
                            QStringLiteral("The answer nests elements deeper than %1 levels.")
                                .arg(kMaxDepth));
            }
            if (!didStartElement(reader.qualifiedName().toString(), reader.attributes())) {
                return fail(HtmlDocument,
                            QStringLiteral("The answer is an HTML document, not an XML answer."));
            }
            break;
        case QXmlStreamReader::Characters:
            foundCharacters(reader.text().toString());
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            didEndElement(reader.qualifiedName().toString());
            break;
        case QXmlStreamReader::Comment:
            foundComment(reader.text().toString());
            break;
        case QXmlStreamReader::EndDocument:
            parserDidEndDocument();
            break;
        default:
            break;
        }
    }
    // Malformed input gives an Invalid token, which falls to the default case, and atEnd() then
    // ends the loop, so the error is picked up only here.
    if (reader.hasError()) {
        return fail(reader.error() == QXmlStreamReader::PrematureEndOfDocumentError
                        ? PrematureEndOfDocument
                        : NotWellFormed,
                    reader.errorString());
    }
    return true;
}

void QuilNSXmlParser::pushOnStack(NodePtr node)
{
    mStack.prepend(std::move(node));
}

QuilNSXmlParser::NodePtr QuilNSXmlParser::popFromStack()
{
    if (mStack.isEmpty()) {
        return nullptr;
    }
    return mStack.takeFirst();
}

void QuilNSXmlParser::addToCurNodeWithData(const QString &value, const QString &name)
{
    // Null means that no text is pending, so an empty leaf leaves no key instead of an empty text.
    if (value.isNull()) {
        return;
    }
    if (curNode && curNode->isArray) {
        curNode->array.append(value);
    } else if (curNode) {
        curNode->dictionary.insert(name, value);
    }
    // Without this, an empty element after a filled one would take over its text.
    mCurrentStringValue = QString();
}

void QuilNSXmlParser::addToParNode(const NodePtr &parent, const QVariant &value,
                                   const QString &name)
{
    if (!value.isValid() || !parent) {
        return;
    }
    if (parent->isArray) {
        parent->array.append(value);
    } else {
        // insert() replaces: of two siblings with the same name a dictionary keeps the last, while
        // an array keeps both.
        parent->dictionary.insert(name, value);
    }
}

void QuilNSXmlParser::parserDidStartDocument()
{
    if (doVerbose) {
        diagDebug(QStringLiteral("QuilNSXmlParser => parserDidStartDocument"));
    }
}

bool QuilNSXmlParser::didStartElement(const QString &name, const QXmlStreamAttributes &attributes)
{
    if (doVerbose) {
        diagDebug(QStringLiteral("QuilNSXmlParser => didStartElement [%1] attributes [%2]")
                      .arg(name, describeAttributes(attributes)));
    }
    if (name.compare(QLatin1String("html"), Qt::CaseInsensitive) == 0) {
        diagWarning(QStringLiteral("2011-09-16 This Parser NOT DESIGNED to parse HTML doc...."));
        return false;
    }
    NodePtr node;
    switch (containerKind(name)) {
    case Container::None:
        return true;
    case Container::Array:
        node = Node::newArray();
        break;
    case Container::Dictionary: {
        QVariantMap entries;
        // Attributes become the first entries of the dictionary, and a child element of the same
        // name replaces them later. Those of arrays and leaves are not kept.
        for (const QXmlStreamAttribute &attribute : attributes) {
            entries.insert(attribute.qualifiedName().toString(), attribute.value().toString());
        }
        node = Node::newDictionary(std::move(entries));
        break;
    }
    }
    // At the first container curNode is still null, and its parent is the document holder already
    // on mStack. A null pushed here would be popped in the holder's place, and the result would be
    // lost.
    if (curNode) {
        pushOnStack(curNode);
    }
    curNode = std::move(node);
    return true;
}

void QuilNSXmlParser::foundCharacters(const QString &text)
{
    if (doVerbose) {
        diagDebug(QStringLiteral("QuilNSXmlParser => foundCharacters [%1]").arg(text));
    }
    // Pieces do not add up: the last non-blank one is the element's text.
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty()) {
        mCurrentStringValue = trimmed;
    }
}

// For a response element holding status with the text ok, the end of status stores "ok" under
// "status" in curNode. The end of response then pops the document holder, stores the dictionary
// there under "response" and makes the holder curNode.
void QuilNSXmlParser::didEndElement(const QString &name)
{
    if (doVerbose) {
        diagDebug(QStringLiteral("QuilNSXmlParser => didEndElement [%1]").arg(name));
    }
    const QString pending =
        mCurrentStringValue.isNull() ? QString() : mCurrentStringValue.trimmed();
    if (containerKind(name) == Container::None) {
        addToCurNodeWithData(pending, name);
        return;
    }
    if (!pending.isNull()) {
        diagDebug(QStringLiteral("QuilNSXmlParser => text [%1] after the last child of %2 is kept "
                                 "under \"value\"")
                      .arg(pending, name));
        addToCurNodeWithData(pending, QStringLiteral("value"));
    }
    const NodePtr finished = curNode;
    const NodePtr parent = popFromStack();
    addToParNode(parent, finished ? finished->toVariant() : QVariant(), name);
    curNode = parent;
}

void QuilNSXmlParser::foundComment(const QString &text)
{
    // Comments are logged whatever doVerbose says and leave the result untouched.
    diag(kCommentRule);
    diag(text);
    diag(kCommentRule);
}

void QuilNSXmlParser::parseErrorOccurred(const UploadError &error)
{
    if (doVerbose) {
        diag(QStringLiteral("QuilNSXmlParser => parseErrorOccurred [%1]").arg(error.description));
    }
    mCurrentStringValue = QString();
    mDictionary.reset();
    fParserError = error;
}

void QuilNSXmlParser::parserDidEndDocument()
{
    if (doVerbose) {
        diagDebug(QStringLiteral("QuilNSXmlParser => parserDidEndDocument"));
    }
    // curNode is null when no container was opened, as with a document that is a single leaf.
    // parse() still returns true then, with mDictionary unset, so callers must allow for that.
    if (!curNode || curNode->isArray) {
        mDictionary.reset();
        return;
    }
    mDictionary = curNode->dictionary;
    // The lookup is case-sensitive. A response dictionary with status ok gives {status: ok} as the
    // result; without a dictionary under rootKey the whole holder stays the result.
    if (!rootKey.isNull() && mDictionary->value(rootKey).typeId() == QMetaType::QVariantMap) {
        mDictionary = mDictionary->value(rootKey).toMap();
    }
}
