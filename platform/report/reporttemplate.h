#pragma once

#include <QList>
#include <QMarginsF>
#include <QMetaType>
#include <QPageLayout>
#include <QPageSize>
#include <QString>
#include <QStringList>

// Report templates: a small declarative XML format. A template describes
// the page, a title and texts, the datasets (one SQL statement each) and
// the bands that show them. Templates hold no code and no connection
// settings: a template that reads data names the database "adodatabase1",
// which is always the calling program's own database.
//
//   <report>
//     <page size="A4" orientation="portrait" margin="10" font="sans-serif" font-size="13"/>
//     <database name="adodatabase1"/>
//     <title>Requests from {startdate} to {enddate}</title>
//     <text>Any paragraph; {variable} is replaced by its value.</text>
//     <dataset name="requests">SELECT ... WHERE ReceivedOn >= :startdate</dataset>
//     <record dataset="request"> <field name="subject" title="Subject"/> </record>
//     <detail dataset="requests" summary="Requests: {count}">
//       <group field="username" header="{username}" footer="Requests: {count}"/>
//       <column field="issueid" title="No." width="10" align="right" total="count"/>
//     </detail>
//     <footer>Page {page} of {pages}</footer>
//   </report>
//
// Statements may use only the run variables below as named parameters
// (`:startdate`); the engine binds them as typed values.

namespace vlm::report {

// A fault in a template or in running it; line and column are 1-based,
// 0 when the fault has no place in the text (a missing file).
struct Error {
    int line = 0;
    int column = 0;
    QString message;

    bool isNull() const { return message.isEmpty(); }
    // "Line 3, column 7: <message>", or the message alone without a place.
    QString text() const;
};

// The run variables: every statement parameter and {placeholder} of a
// template names one of them (without regard to letter case). The calling
// program gives the list; the engine knows no names of its own.
enum class VariableType { Integer, Date };
struct VariableInfo {
    QString name;
    VariableType type;
};
// The variable's canonical name in `variables`, or an empty string for an
// unknown name.
QString canonicalVariableName(const QList<VariableInfo> &variables, const QString &name);

// The parameter names of a statement, in order: `:name` outside quoted
// text and comments (`::` is a cast).
QStringList statementParameters(const QString &sql);
// The statement with each `:name` replaced by an element of one of two
// array parameters: the integer variables are elements of $1 and the date
// variables of $2, numbered in the order of `variables` among those of
// their type (the values arrive as two arrays of that order).
QString indexedStatement(const QString &sql, const QList<VariableInfo> &variables);

enum class Align { Left, Right, Center };
enum class Total { None, Sum, Count };

struct Column {
    QString field;
    QString title;
    double width = 0;  // share of the table width in percent; 0 = even share
    Align align = Align::Left;
    Total total = Total::None;
    int line = 0, col = 0;
};

struct Field {
    QString name;
    QString title;
    int line = 0, col = 0;
};

struct Dataset {
    QString name;
    QString sql;
    QStringList parameters;
    int line = 0, col = 0;
};

// One band of the report body, in template order.
struct Band {
    enum Kind { Title, Text, Record, Detail } kind = Text;
    QString text;           // Title, Text
    QString dataset;        // Record, Detail
    QList<Field> fields;    // Record
    QList<Column> columns;  // Detail
    QString groupField;     // Detail: rows of one value form a group
    QString groupHeader, groupFooter, summary;
    int line = 0, col = 0;
};

struct Template {
    QPageSize::PageSizeId pageSize = QPageSize::A4;
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    QMarginsF marginsMm{10, 10, 10, 10};
    QString fontFamily = QStringLiteral("sans-serif");
    double fontPixels = 13;
    bool usesDatabase = false;
    QList<Dataset> datasets;
    QList<Band> bands;
    QString footer;

    const Dataset *dataset(const QString &name) const;
};

// Parses a template. On failure returns false and fills `error` with the
// place and the reason.
bool parseTemplate(const QString &text, const QList<VariableInfo> &variables, Template *result, Error *error);

// The text the designer starts a new template with.
QString newTemplateText();

}  // namespace vlm::report
