/*
 * Holds the fixed list of run variables, each a name paired with its type: startdate and enddate
 * are dates, and the other eight are integers. The list is built once, on the first call, and
 * every caller gets a reference to that same list.
 */
#include "reportvariables.h"

namespace vlm {

const QList<report::VariableInfo> &reportVariables()
{
    using report::VariableType;
    static const QList<report::VariableInfo> list = {
        {QStringLiteral("userid"), VariableType::Integer},       {QStringLiteral("startdate"), VariableType::Date},
        {QStringLiteral("enddate"), VariableType::Date},         {QStringLiteral("issueid"), VariableType::Integer},
        {QStringLiteral("top"), VariableType::Integer},          {QStringLiteral("problemid"), VariableType::Integer},
        {QStringLiteral("CIid"), VariableType::Integer},         {QStringLiteral("Contractorid"), VariableType::Integer},
        {QStringLiteral("Requesttypeid"), VariableType::Integer}, {QStringLiteral("Categoryid"), VariableType::Integer},
    };
    return list;
}

}  // namespace vlm
