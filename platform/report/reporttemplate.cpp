/*
 * Turns report template XML into a Template, and finds and rewrites the `:name` parameters of
 * dataset statements. A private Parser reads the text with one QXmlStreamReader, element by
 * element: each element's handler checks its attributes, reads its values and appends to the
 * Template. The Parser keeps only the first fault, with a line and column. Cross-references are
 * checked only after the whole document is read. scanParameters is the shared SQL walker behind
 * statementParameters and indexedStatement. parseTemplate builds into a local Template, so the
 * caller's result changes only on success.
 */
#include "reporttemplate.h"

#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

namespace vlm::report {

QString Error::text() const
{
    // A line of zero or less means the fault has no position, so only the message is shown.
    if (line <= 0)
        return message;
    return QStringLiteral("Line %1, column %2: %3").arg(line).arg(column).arg(message);
}

// Returns the variable's declared spelling for a name given in any case. The first match wins, and
// an empty result means the name is unknown; the checks below rely on that.
QString canonicalVariableName(const QList<VariableInfo> &variables, const QString &name)
{
    for (const VariableInfo &v : variables) {
        if (name.compare(v.name, Qt::CaseInsensitive) == 0)
            return v.name;
    }
    return {};
}

namespace {

bool isNameChar(QChar ch)
{
    const uint u = ch.unicode();
    // Unsigned subtraction wraps characters below the range to huge values, so one comparison
    // tests each range. Example: ' ' - 'a' wraps, which fails u - 'a' < 26. Only ASCII letters,
    // digits and underscore count.
    return u - 'a' < 26 || u - 'A' < 26 || u - '0' < 10 || u == '_';
}

}  // namespace

namespace {

// Walks a statement as the server reads it: quoted text ('', "", E'' with
// backslash escapes), comments (-- and /* */) and casts (::) hold no
// parameters. Calls `found` for each `:name` with its position and length.
template<typename Found>
void scanParameters(const QString &sql, Found found)
{
    // A quote or block comment that is never closed runs to the end of the text, so nothing after
    // it is taken as a parameter.
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar ch = sql.at(i);
        const QChar next = i + 1 < n ? sql.at(i + 1) : QChar();
        if (ch == u'-' && next == u'-') {
            while (i < n && sql.at(i) != u'\n')
                ++i;
        } else if (ch == u'/' && next == u'*') {
            const qsizetype end = sql.indexOf(QStringLiteral("*/"), i + 2);
            i = end < 0 ? n : end + 2;
        } else if (ch == u'\'' || ch == u'"') {
            // An E or e right before the quote starts an escape string only if it is not the end
            // of a longer identifier. Example: in "E'a\'b'" the backslash hides the inner quote,
            // but in "TYPE'x'" it does not.
            const bool escapes = ch == u'\'' && i > 0 && (sql.at(i - 1) == u'E' || sql.at(i - 1) == u'e')
                                 && (i < 2 || !isNameChar(sql.at(i - 2)));
            ++i;
            while (i < n) {
                if (escapes && sql.at(i) == u'\\') {
                    // The backslash and the character after it are skipped together, so an escaped
                    // quote does not end the string.
                    i += 2;
                } else if (sql.at(i) == ch) {
                    ++i;
                    if (i < n && sql.at(i) == ch)
                        ++i;  // a doubled quote stays inside
                    else
                        break;
                } else {
                    ++i;
                }
            }
        } else if (ch == u':' && next == u':') {
            // Both colons of a cast are skipped together, so in ":shop::int" the scan reports only
            // "shop" and "int" stays plain text.
            i += 2;
        } else if (ch == u':' && !next.isNull() && isNameChar(next)) {
            qsizetype end = i + 1;
            while (end < n && isNameChar(sql.at(end)))
                ++end;
            // The position is the colon's and the length includes it, so callers can replace the
            // whole ":name". The name passed on excludes the colon.
            found(i, end - i, sql.mid(i + 1, end - i - 1));
            i = end;
        } else {
            ++i;
        }
    }
}

}  // namespace

QStringList statementParameters(const QString &sql)
{
    QStringList names;
    // Each occurrence is listed, so a name used twice appears twice.
    scanParameters(sql, [&names](qsizetype, qsizetype, const QString &name) { names << name; });
    return names;
}

// Replaces each `:name` with an element of an array parameter: $1 holds the integer variables and
// $2 the date variables, in declaration order. Example: with startdate (date), enddate (date) and
// shop (integer) declared, ":enddate" becomes "(($2)[2])" and ":shop" becomes "(($1)[1])". Names
// are expected to be declared; the parser rejects unknown ones.
QString indexedStatement(const QString &sql, const QList<VariableInfo> &variables)
{
    QString out;
    qsizetype last = 0;
    scanParameters(sql, [&](qsizetype pos, qsizetype length, const QString &name) {
        VariableType type = VariableType::Integer;
        for (const VariableInfo &v : variables) {
            if (name.compare(v.name, Qt::CaseInsensitive) == 0)
                type = v.type;
        }
        // Position among the variables of the same type, counted from 1.
        int index = 0;
        for (const VariableInfo &v : variables) {
            if (v.type == type)
                ++index;
            if (name.compare(v.name, Qt::CaseInsensitive) == 0)
                break;
        }
        out += sql.mid(last, pos - last)
               + QStringLiteral("(($%1)[%2])").arg(type == VariableType::Date ? 2 : 1).arg(index);
        // Skips the original ":name" so only the replacement is written.
        last = pos + length;
    });
    // Copies the text after the last parameter, or the whole statement if there is none.
    out += sql.mid(last);
    return out;
}

const Dataset *Template::dataset(const QString &name) const
{
    for (const Dataset &d : datasets) {
        if (d.name.compare(name, Qt::CaseInsensitive) == 0)
            return &d;
    }
    return nullptr;
}

namespace {

const QRegularExpression &placeholderPattern()
{
    // Built once and shared by every check. Matches {name}, where the name starts with a letter or
    // underscore.
    static const QRegularExpression re(QStringLiteral("\\{([A-Za-z_][A-Za-z0-9_]*)\\}"));
    return re;
}

class Parser
{
public:
    // m_variables is held by reference, so the list must outlive the Parser. parseTemplate keeps
    // it alive for the whole run.
    Parser(const QString &text, const QList<VariableInfo> &variables, Template *t)
        : m_xml(text), m_variables(variables), m_t(t)
    {
    }

    bool run(Error *error)
    {
        // A false result with no fault of our own means the reader stopped on malformed XML, so
        // the reader's message and position are used.
        if (!parse() && m_error.isNull())
            fail(m_xml.errorString());
        if (!m_error.isNull()) {
            if (error)
                *error = m_error;
            return false;
        }
        return true;
    }

private:
    bool parse()
    {
        // An empty document gets its own message only if neither a fault nor a reader error has
        // been recorded already; a reader error is reported by run().
        if (!nextElement())
            return m_error.isNull() && (m_xml.hasError() ? false : fail(QStringLiteral("The template is empty: <report> expected.")));
        if (m_xml.name() != u"report")
            return fail(QStringLiteral("<report> expected, found <%1>.").arg(m_xml.name()));
        if (!checkAttributes({}))
            return false;
        // Children may come in any order and any number of times. Bands keep document order, and a
        // repeated <page> or <footer> overwrites the earlier values.
        while (nextChild()) {
            const auto name = m_xml.name();
            bool ok = false;
            if (name == u"page")
                ok = page();
            else if (name == u"database")
                ok = database();
            else if (name == u"title" || name == u"text")
                ok = text(name == u"title" ? Band::Title : Band::Text);
            else if (name == u"dataset")
                ok = dataset();
            else if (name == u"record")
                ok = record();
            else if (name == u"detail")
                ok = detail();
            else if (name == u"footer")
                ok = footer();
            else
                return fail(QStringLiteral("Unknown element <%1>.").arg(name));
            if (!ok)
                return false;
        }
        // nextChild also returns false on a reader error, so this separates a clean </report> from
        // broken XML.
        if (m_xml.hasError())
            return false;
        // Scans the rest after </report> for a second root element, which the parser reports in
        // its own words.
        while (!m_xml.atEnd()) {
            m_xml.readNext();
            if (m_xml.isStartElement())
                return fail(QStringLiteral("Only one <report> element is allowed."));
        }
        if (m_xml.hasError())
            return false;
        // References are checked last, so a <detail> may name a dataset declared further down.
        return checkReferences();
    }

    // Moves to the next start element of the document; false at its end.
    bool nextElement()
    {
        while (!m_xml.atEnd()) {
            m_xml.readNext();
            if (m_xml.isStartElement())
                return true;
        }
        return false;
    }

    // Moves to the next child element of the current element; false after
    // its end tag. Text other than white space is a fault here.
    bool nextChild()
    {
        while (!m_xml.atEnd()) {
            m_xml.readNext();
            if (m_xml.isStartElement())
                return true;
            if (m_xml.isEndElement())
                return false;
            // White space between elements is allowed; comments and processing instructions are
            // skipped.
            if (m_xml.isCharacters() && !m_xml.isWhitespace()) {
                fail(QStringLiteral("Text is not allowed here."));
                return false;
            }
        }
        return false;
    }

    bool fail(const QString &message)
    {
        // Only the first fault is kept, so later calls on the way out do not hide its cause. The
        // position is the reader's current one.
        if (m_error.isNull()) {
            m_error.line = int(m_xml.lineNumber());
            m_error.column = int(m_xml.columnNumber());
            m_error.message = message;
        }
        return false;
    }

    bool failAt(int line, int col, const QString &message)
    {
        // Used where the reader has moved past the element, for example after its text was read,
        // so the saved start position is reported.
        if (m_error.isNull())
            m_error = Error{line, col, message};
        return false;
    }

    bool checkAttributes(const QSet<QString> &allowed, const QStringList &required = {})
    {
        // An empty allowed set forbids every attribute. A required attribute that holds only
        // blanks counts as missing.
        const auto attrs = m_xml.attributes();
        for (const auto &a : attrs) {
            if (!allowed.contains(a.name().toString()))
                return fail(QStringLiteral("Unknown attribute \"%1\" of <%2>.").arg(a.name(), m_xml.name()));
        }
        for (const QString &r : required) {
            if (attrs.value(r).trimmed().isEmpty())
                return fail(QStringLiteral("<%1> needs the attribute \"%2\".").arg(m_xml.name(), r));
        }
        return true;
    }

    // Trimmed, and empty when the attribute is absent.
    QString attr(const QString &name) const { return m_xml.attributes().value(name).toString().trimmed(); }

    bool number(const QString &name, double *value, double min, double max)
    {
        const QString text = attr(name);
        // An absent or blank attribute leaves *value unchanged, which keeps the caller's default.
        // Limits are inclusive.
        if (text.isEmpty())
            return true;
        bool ok = false;
        const double v = text.toDouble(&ok);
        if (!ok || v < min || v > max)
            return fail(QStringLiteral("\"%1\" must be a number from %2 to %3.").arg(name).arg(min).arg(max));
        *value = v;
        return true;
    }

    // The element's text; child elements are faults.
    bool plainText(QString *out)
    {
        // A child element makes the reader raise an error, which callers report through run(). The
        // reader then stands past the element.
        const QString text = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (m_xml.hasError())
            return false;
        *out = text.trimmed();
        return true;
    }

    bool checkPlaceholders(const QString &text, int line, int col, const QStringList &extra)
    {
        auto it = placeholderPattern().globalMatch(text);
        while (it.hasNext()) {
            const QString name = it.next().captured(1);
            // Names in extra, such as page and pages for the footer, pass in any case. Every other
            // name must be a declared variable.
            if (extra.contains(name, Qt::CaseInsensitive))
                continue;
            if (canonicalVariableName(m_variables, name).isEmpty())
                return failAt(line, col, QStringLiteral("Unknown variable \"%1\".").arg(name));
        }
        return true;
    }

    bool page()
    {
        if (!checkAttributes({QStringLiteral("size"), QStringLiteral("orientation"), QStringLiteral("margin"),
                              QStringLiteral("margin-left"), QStringLiteral("margin-top"),
                              QStringLiteral("margin-right"), QStringLiteral("margin-bottom"),
                              QStringLiteral("font"), QStringLiteral("font-size")}))
            return false;
        // Uppercasing makes the size match without regard to case ("a4" is A4). The error message
        // quotes the spelling as written.
        const QString size = attr(QStringLiteral("size")).toUpper();
        static const QList<QPair<QString, QPageSize::PageSizeId>> sizes = {
            {QStringLiteral("A3"), QPageSize::A3}, {QStringLiteral("A4"), QPageSize::A4},
            {QStringLiteral("A5"), QPageSize::A5}, {QStringLiteral("LETTER"), QPageSize::Letter},
            {QStringLiteral("LEGAL"), QPageSize::Legal}};
        if (!size.isEmpty()) {
            bool found = false;
            for (const auto &s : sizes) {
                if (s.first == size) {
                    m_t->pageSize = s.second;
                    found = true;
                }
            }
            if (!found)
                return fail(QStringLiteral("Unknown page size \"%1\": A3, A4, A5, Letter or Legal.").arg(attr(QStringLiteral("size"))));
        }
        const QString orientation = attr(QStringLiteral("orientation")).toLower();
        // Portrait or an absent attribute leaves the template's orientation as it was.
        if (orientation == u"landscape")
            m_t->orientation = QPageLayout::Landscape;
        else if (!orientation.isEmpty() && orientation != u"portrait")
            return fail(QStringLiteral("\"orientation\" must be portrait or landscape."));
        // -1 marks "margin not given", since any valid value is 0 or more.
        double all = -1;
        if (!number(QStringLiteral("margin"), &all, 0, 100))
            return false;
        if (all >= 0)
            m_t->marginsMm = QMarginsF(all, all, all, all);
        // The sides start from the current margins, so margin-left and the others override single
        // sides. Example: margin="10" margin-left="20" gives 20, 10, 10, 10.
        double left = m_t->marginsMm.left(), top = m_t->marginsMm.top();
        double right = m_t->marginsMm.right(), bottom = m_t->marginsMm.bottom();
        if (!number(QStringLiteral("margin-left"), &left, 0, 100) || !number(QStringLiteral("margin-top"), &top, 0, 100)
            || !number(QStringLiteral("margin-right"), &right, 0, 100)
            || !number(QStringLiteral("margin-bottom"), &bottom, 0, 100))
            return false;
        m_t->marginsMm = QMarginsF(left, top, right, bottom);
        if (!attr(QStringLiteral("font")).isEmpty())
            m_t->fontFamily = attr(QStringLiteral("font"));
        // fontPixels keeps its value when font-size is absent.
        if (!number(QStringLiteral("font-size"), &m_t->fontPixels, 4, 200))
            return false;
        return emptyElement();
    }

    bool emptyElement()
    {
        // A false result may be the end tag or a fault, so the state is checked before success is
        // returned.
        if (nextChild())
            return fail(QStringLiteral("Unknown element <%1>.").arg(m_xml.name()));
        return m_error.isNull() && !m_xml.hasError();
    }

    bool database()
    {
        if (!checkAttributes({QStringLiteral("name")}, {QStringLiteral("name")}))
            return false;
        // Only this connection name is accepted, in any case. Setting usesDatabase is what
        // checkReferences requires before datasets are allowed.
        if (attr(QStringLiteral("name")).compare(u"adodatabase1", Qt::CaseInsensitive) != 0)
            return fail(QStringLiteral("Unknown database \"%1\": the program's database is \"adodatabase1\".")
                            .arg(attr(QStringLiteral("name"))));
        m_t->usesDatabase = true;
        return emptyElement();
    }

    // A band placed at the current element.
    Band startBand(Band::Kind kind) const
    {
        Band band;
        band.kind = kind;
        // Taken at the start tag, before the text is read, so later faults in the band point at
        // the element.
        band.line = int(m_xml.lineNumber());
        band.col = int(m_xml.columnNumber());
        return band;
    }

    bool text(Band::Kind kind)
    {
        Band band = startBand(kind);
        if (!checkAttributes({}) || !plainText(&band.text))
            return false;
        if (!checkPlaceholders(band.text, band.line, band.col, {}))
            return false;
        // Title and text bands share the band list in document order; kind tells them apart.
        m_t->bands << band;
        return true;
    }

    bool footer()
    {
        // The position is saved first, because reading the text moves the reader to the end tag.
        const int line = int(m_xml.lineNumber()), col = int(m_xml.columnNumber());
        if (!checkAttributes({}) || !plainText(&m_t->footer))
            return false;
        return checkPlaceholders(m_t->footer, line, col, {QStringLiteral("page"), QStringLiteral("pages")});
    }

    bool dataset()
    {
        Dataset d;
        d.line = int(m_xml.lineNumber());
        d.col = int(m_xml.columnNumber());
        if (!checkAttributes({QStringLiteral("name")}, {QStringLiteral("name")}))
            return false;
        d.name = attr(QStringLiteral("name"));
        // Duplicate names are rejected in any case. The check runs before the text is read, so
        // fail() still points at the start tag.
        if (m_t->dataset(d.name))
            return fail(QStringLiteral("A dataset \"%1\" is already defined.").arg(d.name));
        if (!plainText(&d.sql))
            return false;
        if (d.sql.isEmpty())
            return failAt(d.line, d.col, QStringLiteral("Dataset \"%1\" has no statement.").arg(d.name));
        // Each parameter must name a declared variable. Names are checked here, but their types
        // are applied only when the statement is rewritten.
        d.parameters = statementParameters(d.sql);
        for (const QString &p : d.parameters) {
            if (canonicalVariableName(m_variables, p).isEmpty())
                return failAt(d.line, d.col, QStringLiteral("Unknown variable \"%1\" in dataset \"%2\".").arg(p, d.name));
        }
        m_t->datasets << d;
        return true;
    }

    bool record()
    {
        Band band = startBand(Band::Record);
        if (!checkAttributes({QStringLiteral("dataset")}, {QStringLiteral("dataset")}))
            return false;
        band.dataset = attr(QStringLiteral("dataset"));
        while (nextChild()) {
            if (m_xml.name() != u"field")
                return fail(QStringLiteral("Unknown element <%1>.").arg(m_xml.name()));
            Field f;
            f.line = int(m_xml.lineNumber());
            f.col = int(m_xml.columnNumber());
            if (!checkAttributes({QStringLiteral("name"), QStringLiteral("title")}, {QStringLiteral("name")}))
                return false;
            f.name = attr(QStringLiteral("name"));
            // The title is taken as written, without trimming, unlike names read through attr().
            f.title = m_xml.attributes().value(QStringLiteral("title")).toString();
            if (!emptyElement())
                return false;
            band.fields << f;
        }
        // The loop also ends on a fault, so this separates a clean </record> from an error. A
        // record with no fields is accepted.
        if (!m_error.isNull() || m_xml.hasError())
            return false;
        m_t->bands << band;
        return true;
    }

    bool detail()
    {
        Band band = startBand(Band::Detail);
        if (!checkAttributes({QStringLiteral("dataset"), QStringLiteral("summary")}, {QStringLiteral("dataset")}))
            return false;
        band.dataset = attr(QStringLiteral("dataset"));
        // Like the titles, the summary and the group texts below are kept untrimmed.
        band.summary = m_xml.attributes().value(QStringLiteral("summary")).toString();
        bool grouped = false;
        while (nextChild()) {
            if (m_xml.name() == u"group") {
                // A second <group> is a fault; the first one's field and texts stay.
                if (grouped)
                    return fail(QStringLiteral("Only one <group> is allowed in <detail>."));
                if (!checkAttributes({QStringLiteral("field"), QStringLiteral("header"), QStringLiteral("footer")},
                                     {QStringLiteral("field")}))
                    return false;
                grouped = true;
                band.groupField = attr(QStringLiteral("field"));
                band.groupHeader = m_xml.attributes().value(QStringLiteral("header")).toString();
                band.groupFooter = m_xml.attributes().value(QStringLiteral("footer")).toString();
                if (!emptyElement())
                    return false;
            } else if (m_xml.name() == u"column") {
                Column c;
                c.line = int(m_xml.lineNumber());
                c.col = int(m_xml.columnNumber());
                if (!checkAttributes({QStringLiteral("field"), QStringLiteral("title"), QStringLiteral("width"),
                                      QStringLiteral("align"), QStringLiteral("total")},
                                     {QStringLiteral("field")}))
                    return false;
                c.field = attr(QStringLiteral("field"));
                c.title = m_xml.attributes().value(QStringLiteral("title")).toString();
                // width stays at its default when the attribute is absent.
                if (!number(QStringLiteral("width"), &c.width, 0, 100))
                    return false;
                const QString align = attr(QStringLiteral("align")).toLower();
                if (align == u"right")
                    c.align = Align::Right;
                else if (align == u"center")
                    c.align = Align::Center;
                else if (!align.isEmpty() && align != u"left")
                    return fail(QStringLiteral("\"align\" must be left, right or center."));
                const QString total = attr(QStringLiteral("total")).toLower();
                if (total == u"sum")
                    c.total = Total::Sum;
                else if (total == u"count")
                    c.total = Total::Count;
                else if (!total.isEmpty())
                    return fail(QStringLiteral("\"total\" must be sum or count."));
                if (!emptyElement())
                    return false;
                band.columns << c;
            } else {
                return fail(QStringLiteral("Unknown element <%1>.").arg(m_xml.name()));
            }
        }
        if (!m_error.isNull() || m_xml.hasError())
            return false;
        // Reported at the <detail> start, since the reader is already past its end tag.
        if (band.columns.isEmpty())
            return failAt(band.line, band.col, QStringLiteral("<detail> needs at least one <column>."));
        m_t->bands << band;
        return true;
    }

    bool checkReferences()
    {
        // The fault points at the first dataset, since the missing element has no position.
        if (!m_t->datasets.isEmpty() && !m_t->usesDatabase) {
            const Dataset &d = m_t->datasets.first();
            return failAt(d.line, d.col, QStringLiteral("Datasets need the database: add <database name=\"adodatabase1\"/>."));
        }
        for (const Band &b : m_t->bands) {
            // Only record and detail bands name datasets, and the lookup ignores case. Field and
            // column names are not checked against the datasets here.
            if ((b.kind == Band::Record || b.kind == Band::Detail) && !m_t->dataset(b.dataset))
                return failAt(b.line, b.col, QStringLiteral("Unknown dataset \"%1\".").arg(b.dataset));
        }
        return true;
    }

    QXmlStreamReader m_xml;
    const QList<VariableInfo> &m_variables;
    Template *m_t;
    Error m_error;
};

}  // namespace

bool parseTemplate(const QString &text, const QList<VariableInfo> &variables, Template *result, Error *error)
{
    // The template is built locally, so *result keeps its old value when parsing fails. A null
    // result only validates the text.
    Template t;
    Parser parser(text, variables, &t);
    if (!parser.run(error))
        return false;
    if (result)
        *result = t;
    return true;
}

QString newTemplateText()
{
    // A starting template that this parser accepts. It declares the database because it has a
    // dataset, and its footer uses {page} and {pages}, which only the footer may contain.
    return QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<report>\n"
        "  <page size=\"A4\" orientation=\"portrait\" margin=\"10\" font=\"sans-serif\" font-size=\"13\"/>\n"
        "  <database name=\"adodatabase1\"/>\n"
        "  <title>New report</title>\n"
        "  <dataset name=\"data\">SELECT 1 AS value</dataset>\n"
        "  <detail dataset=\"data\">\n"
        "    <column field=\"value\" title=\"Value\"/>\n"
        "  </detail>\n"
        "  <footer>{page} / {pages}</footer>\n"
        "</report>\n");
}

}  // namespace vlm::report
