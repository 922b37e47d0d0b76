// Turns a condition tree (QueryCondition.h) into
//  - an SQL condition on the source columns of the structure, every value a
//    named parameter (":Filter1", ":Filter2", ... in text order), never a
//    pasted value, for the WHERE of a query dataset (TzrQuery turns each
//    ":Name" into the engine's "?");
//  - a readable text of the same condition for the user ("Filter Text"),
//    with values written in: texts and dates quoted, quotes doubled.
//
//   link      SQL              readable
//   all       (a AND b)        (a and b)
//   any       (a OR b)         (a or b)
//   none      NOT (a OR b)     not (a or b)
//   not all   NOT (a AND b)    not (a and b)
//
// "starts with" and "contains" match the typed text literally: the LIKE
// pattern's "%", "_" and the escape character "\" are escaped in the
// parameter's value. Numbers are written with "." and dates as
// "yyyy-MM-dd hh:mm" whatever the process locale.
//
// A row naming a field the structure lacks, an operator its field kind does
// not offer, or a value of another kind, not finite or not a valid date,
// a live row whose typed number did not read (ConditionNode::unread; the
// message is UnreadMessage's), and groups nested deeper than
// kMaxGroupDepth throw std::invalid_argument; nothing is rendered then. Switched-off rows,
// rows without their value yet and groups without a live row render
// nothing; a tree that renders nothing gives empty texts (no filter).

#ifndef KELVO_QUERYRENDER_H
#define KELVO_QUERYRENDER_H

#include <QString>
#include <vector>

#include "QueryCondition.h"

class TParams;

namespace kquery {

// One parameter of a rendered condition. value has the kind's type, except
// for LIKE rows, whose value is the escaped pattern (a QString).
struct FilterParam {
  QString name;  // without the ":"
  FilterValue value;
  bool operator==(const FilterParam&) const = default;
};

struct RenderedFilter {
  QString sql;  // "" when the tree is no condition
  std::vector<FilterParam> params;
};

// The LIKE escape character the renderer uses.
inline constexpr char kLikeEscape = '\\';
// text with "%", "_" and the escape character escaped.
QString EscapeLike(const QString& text);

RenderedFilter RenderSql(const ConditionNode& root, const FilterStructure& structure,
                         const QString& paramPrefix = QStringLiteral("Filter"));
QString RenderText(const ConditionNode& root, const FilterStructure& structure);

// Both forms of a tree, or why it does not render: the message RenderSql
// would throw, caught here. The windows take their filter through this, so
// that a refusal is told in the program's words where a run starts (or
// leaves the last good filter in place while the user types), never thrown
// past them, and a filter is never half applied (its SQL without its text).
struct Rendering {
  RenderedFilter filter;
  QString text;     // RenderText's
  QString refusal;  // "" when the tree rendered
};
Rendering TryRender(const ConditionNode& root, const FilterStructure& structure,
                    const QString& paramPrefix = QStringLiteral("Filter"));

// A date and time as the readable text and the value formats write it.
QString FormatDateTime(const QDateTime& value);

// Gives each of the query's parameters named in params its type and value
// (texts as Windows-1252). Raises the dataset's "Parameter '%s' not found"
// when the query lacks one.
void BindFilterParams(TParams& queryParams, const std::vector<FilterParam>& params);

}  // namespace kquery

#endif  // KELVO_QUERYRENDER_H
