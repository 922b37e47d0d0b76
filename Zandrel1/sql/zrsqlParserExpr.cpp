// Conditions, predicates, expressions, literals, scalar functions and data
// types of the SQL parser (the statement and table productions are in
// zrsqlParser.cpp).
#include <charconv>

#include "zrsqlNames.h"
#include "zrsqlParser.h"
#include "zrsqlParserDetail.h"

using zrsql_parser_detail::TzrsqlParserDepth;
using namespace zrsql_parser_detail;

// --- conditions ---------------------------------------------------------------------------------

std::unique_ptr<TzrSqlCondExp> TzrsqlParser::CondExp(TzrSqlNode* owner) {
  // OR binds loosest: each operand is a whole CondTerm, so "a OR b AND c" becomes two terms, the
  // second holding two factors. The node is made before the depth guard so that a text nested too
  // deeply still yields a node, though one without terms.
  auto c = std::make_unique<TzrSqlCondExp>(owner);
  // SimpleExpression takes a level as well, so one pair of parentheses around a condition costs
  // two: Factor calls CondExp, which comes back to Factor through SimpleExpression. CondTerm,
  // CondFactor and Term need no guard of their own on that path.
  TzrsqlParserDepth depth(*this);
  if (!depth.ok) return c;
  c->AddTerm(CondTerm(c.get()));
  while (sym_ == zsymOR) {
    Get();
    c->AddTerm(CondTerm(c.get()));
  }
  return c;
}

// AND binds tighter than OR because CondExp calls this for each operand. The AND inside BETWEEN
// never reaches this loop, since Predicate consumes it while reading the bounds.
std::unique_ptr<TzrSqlCondTerm> TzrsqlParser::CondTerm(TzrSqlNode* owner) {
  auto t = std::make_unique<TzrSqlCondTerm>(owner);
  t->AddFactor(CondFactor(t.get()));
  while (sym_ == zsymAND) {
    Get();
    t->AddFactor(CondFactor(t.get()));
  }
  return t;
}

// Reads at most one NOT, which applies to the whole primary that follows. The NOT of "x NOT IN
// (...)" comes after the left operand and is handled in Predicate instead. Predicate is null when
// CondPrimary reports error 220.
std::unique_ptr<TzrSqlCondFactor> TzrsqlParser::CondFactor(TzrSqlNode* owner) {
  auto f = std::make_unique<TzrSqlCondFactor>(owner);
  if (sym_ == zsymNOT) {
    Get();
    f->Negated = true;
  }
  f->Predicate = CondPrimary(f.get());
  return f;
}

// EXISTS and UNIQUE are told by their first word. Anything else must begin with an expression, and
// the symbol after that expression decides whether it is a predicate or stands alone. Returns null
// after error 220.
std::unique_ptr<TzrSqlCP> TzrsqlParser::CondPrimary(TzrSqlNode* owner) {
  if (sym_ == zsymEXISTS) {
    Get();
    Expect(zsymLParen);
    auto p = std::make_unique<TzrSqlCPExists>(owner);
    p->SubQuery = SelectStatement(p.get());
    Expect(zsymRParen);
    return p;
  }
  if (sym_ == zsymUNIQUE) {
    Get();
    Expect(zsymLParen);
    auto p = std::make_unique<TzrSqlCPUnique>(owner);
    p->TableExpression = TableExp(p.get());
    Expect(zsymRParen);
    return p;
  }
  if (In(kSetSimpleExpr)) {
    // The kind of predicate is unknown until the expression has been read, so it is parsed under
    // the outer owner and handed to its real parent with SetOwner afterwards. Each path that
    // stores left must do this, or its owner would stay the outer node.
    auto left = SimpleExpression(owner);
    if (In(kSetPredicate)) return Predicate(owner, std::move(left));
    // An expression with no predicate behind it, such as a parenthesized condition or a plain
    // value, becomes a TzrSqlCPSimple with just Left filled and no operator set here.
    auto p = std::make_unique<TzrSqlCPSimple>(owner);
    left->SetOwner(p.get());
    p->Left = std::move(left);
    return p;
  }
  SynErr(220);
  return nullptr;
}

// Builds the node for whatever follows an already parsed left operand. The left operand is moved
// into exactly one node on each path, so a new branch must return after moving it and must not
// fall through to bare().
std::unique_ptr<TzrSqlCP> TzrsqlParser::Predicate(TzrSqlNode* owner, std::unique_ptr<TzrSqlSimpleExpression> left) {
  // Fallback for the error paths: keeps the left operand in a simple predicate so that the caller
  // still gets a node after the error has been stored.
  auto bare = [&]() -> std::unique_ptr<TzrSqlCP> {
    auto p = std::make_unique<TzrSqlCPSimple>(owner);
    left->SetOwner(p.get());
    p->Left = std::move(left);
    return p;
  };
  if (sym_ == zsymIS) {
    Get();
    auto p = std::make_unique<TzrSqlCPIs>(owner);
    left->SetOwner(p.get());
    p->Tested = std::move(left);
    if (sym_ == zsymNOT) {
      Get();
      p->Negated = true;
    }
    // Kind numbers the tested value: 0 NULL, 1 TRUE, 2 FALSE, 3 UNKNOWN. "x IS NOT NULL" thus
    // gives Negated true with Kind 0.
    switch (sym_) {
      case zsymNULL: Get(); p->Kind = 0; break;
      case zsymTRUE: Get(); p->Kind = 1; break;
      case zsymFALSE: Get(); p->Kind = 2; break;
      case zsymUNKNOWN: Get(); p->Kind = 3; break;
      default: SynErr(213); break;
    }
    return p;
  }
  if (In(kSetComparison)) {
    // Pairs of symbol and operator number. A symbol added to kSetComparison needs a row here too,
    // otherwise it is consumed and Operator keeps its initial value.
    static const int kOps[][2] = {{zsymEqual, 1},   {zsymLessEqual, 2},    {zsymLess, 3},
                                  {zsymGreater, 4}, {zsymGreaterEqual, 5}, {zsymNotEqual, 6},
                                  {zsymPercent, 7}, {zsymDoublePercent, 8}};
    auto p = std::make_unique<TzrSqlCPSimple>(owner);
    left->SetOwner(p.get());
    p->Left = std::move(left);
    for (const auto& op : kOps)
      if (op[0] == sym_) p->Operator = op[1];
    // The operator symbol is consumed after the loop because the loop compares against sym_.
    Get();
    // The right side is either a quantified subquery, stored in Quantified, or an expression,
    // stored in Right. After error 217 neither is set.
    if (sym_ == zsymALL || sym_ == zsymANY || sym_ == zsymSOME)
      p->Quantified = AllOrAnyClause(p.get());
    else if (In(kSetSimpleExpr))
      p->Right = SimpleExpression(p.get());
    else
      SynErr(217);
    return p;
  }
  // NOT is read before it is known which of the three words follows, so the flag is held in a
  // local and stored once the node exists.
  if (sym_ == zsymNOT || sym_ == zsymBETWEEN || sym_ == zsymLIKE || sym_ == zsymIN) {
    bool negated = false;
    if (sym_ == zsymNOT) {
      Get();
      negated = true;
    }
    if (sym_ == zsymBETWEEN) {
      Get();
      auto p = std::make_unique<TzrSqlCPBetween>(owner);
      left->SetOwner(p.get());
      p->Tested = std::move(left);
      p->Negated = negated;
      // The bounds are simple expressions, which stop at AND. In "x BETWEEN 1 AND 5 AND y = 2" the
      // first AND is taken by Expect here, and the second is left for CondTerm.
      p->Low = SimpleExpression(p.get());
      Expect(zsymAND);
      p->High = SimpleExpression(p.get());
      return p;
    }
    if (sym_ == zsymLIKE) {
      Get();
      auto p = std::make_unique<TzrSqlCPLike>(owner);
      left->SetOwner(p.get());
      p->Tested = std::move(left);
      p->Negated = negated;
      p->Pattern = SimpleExpression(p.get());
      if (sym_ == zsymESCAPE) {
        Get();
        p->Escape = SimpleExpression(p.get());
      }
      if (sym_ == zsymIGNORE) {
        Get();
        Expect(zsymCASE);
        p->IgnoreCase = true;
      }
      return p;
    }
    if (sym_ == zsymIN) {
      Get();
      Expect(zsymLParen);
      auto p = std::make_unique<TzrSqlCPIn>(owner);
      left->SetOwner(p.get());
      p->Tested = std::move(left);
      // A subquery is recognized by SELECT directly after the parenthesis; otherwise a
      // comma-separated list of at least one expression is read. An empty list "IN ()" gives error
      // 214 and leaves InPart unset.
      if (sym_ == zsymSELECT) {
        auto sub = std::make_unique<TzrSqlInSub>(p.get());
        // Unlike BETWEEN and LIKE, the negation is stored on the InPart node and not on the
        // TzrSqlCPIn itself, so code that reads NOT IN has to look there.
        sub->Negated = negated;
        sub->SubQuery = SelectStatement(sub.get());
        p->InPart = std::move(sub);
      } else if (In(kSetSimpleExpr)) {
        auto list = std::make_unique<TzrSqlInSimple>(p.get());
        list->Negated = negated;
        CommaSeparated([&] { list->Items->Add(SimpleExpression(list.get())); });
        p->InPart = std::move(list);
      } else {
        SynErr(214);
      }
      Expect(zsymRParen);
      return p;
    }
    // A NOT was consumed but none of BETWEEN, LIKE or IN follows. The stored error makes the parse
    // fail, so the lost negation does not matter.
    SynErr(218);
    return bare();
  }
  if (sym_ == zsymMATCH) {
    Get();
    auto p = std::make_unique<TzrSqlCPMatch>(owner);
    left->SetOwner(p.get());
    p->Tested = std::move(left);
    if (sym_ == zsymUNIQUE) {
      Get();
      p->Unique = true;
    }
    // PARTIAL and FULL exclude each other and set MatchKind to 1 or 2. Without either word
    // MatchKind keeps its initial value.
    if (sym_ == zsymPARTIAL) {
      Get();
      p->MatchKind = 1;
    } else if (sym_ == zsymFULL) {
      Get();
      p->MatchKind = 2;
    }
    Expect(zsymLParen);
    p->SubQuery = SelectStatement(p.get());
    Expect(zsymRParen);
    return p;
  }
  SynErr(219);
  return bare();
}

// ANY and SOME mean the same and both leave All false. Predicate checks for the three words before
// it calls this, so error 215 guards against other callers.
std::unique_ptr<TzrSqlAllOrAnyClause> TzrsqlParser::AllOrAnyClause(TzrSqlNode* owner) {
  auto q = std::make_unique<TzrSqlAllOrAnyClause>(owner);
  if (sym_ == zsymALL || sym_ == zsymANY || sym_ == zsymSOME) {
    q->All = sym_ == zsymALL;
    Get();
  } else {
    SynErr(215);
  }
  Expect(zsymLParen);
  q->SubQuery = SelectStatement(q.get());
  Expect(zsymRParen);
  return q;
}

// --- expressions ------------------------------------------------------------------------------------

std::unique_ptr<TzrSqlSimpleExpression> TzrsqlParser::SimpleExpression(TzrSqlNode* owner) {
  // Terms are kept in a flat list in reading order, each with the operator that stands before it.
  // "a - b + c" gives a without an operator, b with AddOp 1 and c with AddOp 0. Concatenation,
  // AddOp 2, has the same precedence as plus and minus.
  auto e = std::make_unique<TzrSqlSimpleExpression>(owner);
  TzrsqlParserDepth depth(*this);
  if (!depth.ok) return e;
  e->AddTerm(Term(e.get()));
  while (sym_ == zsymPlus || sym_ == zsymMinus || sym_ == zsymConcat) {
    // The operator must be taken from sym_ before Get() moves on to the next symbol.
    const int op = sym_ == zsymPlus ? 0 : sym_ == zsymMinus ? 1 : 2;
    Get();
    e->AddTerm(Term(e.get()))->AddOp = op;
  }
  return e;
}

// Same scheme as SimpleExpression, with MulOp 0 for multiplication and 1 for division stored on
// the right-hand factor. Factor returns null after an error, and such a factor is left out, so a
// term may end up empty.
std::unique_ptr<TzrSqlTerm> TzrsqlParser::Term(TzrSqlNode* owner) {
  auto t = std::make_unique<TzrSqlTerm>(owner);
  if (auto f = Factor(t.get())) t->AddFactor(std::move(f));
  while (sym_ == zsymStar || sym_ == zsymSlash) {
    const int op = sym_ == zsymStar ? 0 : 1;
    Get();
    if (auto f = Factor(t.get())) t->AddFactor(std::move(f))->MulOp = op;
  }
  return t;
}

// A leading minus belongs to this one factor, so "-a * b" negates a and then multiplies. Number
// literals get their sign the same way. Returns null when no operand could be read.
std::unique_ptr<TzrSqlFac> TzrsqlParser::Factor(TzrSqlNode* owner) {
  bool negated = false;
  if (sym_ == zsymMinus) {
    Get();
    negated = true;
  }
  std::unique_ptr<TzrSqlFac> f;
  if (sym_ == zsymLParen) {
    Get();
    // A parenthesized expression such as "(a + b)" is parsed as a condition too: it comes back as
    // a TzrSqlFacCond whose CondExp holds one simple predicate. There is no separate node for
    // plain grouping.
    if (In(kSetCondExp)) {
      f = std::make_unique<TzrSqlFacCond>(owner);
      f->Operand = CondExp(f.get());
    } else if (sym_ == zsymSELECT) {
      f = std::make_unique<TzrSqlFacSub>(owner);
      f->Operand = SelectStatement(f.get());
    } else {
      SynErr(211);
    }
    Expect(zsymRParen);
  } else if (IsName()) {
    f = std::make_unique<TzrSqlFacColumn>(owner);
    f->Operand = FieldRef(f.get());
  } else if (In(kSetLiteral)) {
    f = std::make_unique<TzrSqlFacLit>(owner);
    f->Operand = Literal(f.get());
  } else if (sym_ == zsymQuestion) {
    Get();
    auto p = std::make_unique<TzrSqlFacParm>(owner);
    // Placeholders are numbered by the block as they are met, so their order in the text decides
    // the index.
    p->ParamIndex = block_->AddPlaceholder();
    f = std::move(p);
  } else if (sym_ == zsymCOUNT || sym_ == zsymMIN || sym_ == zsymMAX || sym_ == zsymSUM || sym_ == zsymAVG) {
    f = std::make_unique<TzrSqlFacAgg>(owner);
    f->Operand = Aggregate(f.get());
  } else if (In(kSetFunction)) {
    f = std::make_unique<TzrSqlFacFunc>(owner);
    f->Operand = ScalarFunction(f.get());
  } else {
    SynErr(212);
  }
  // Reached after error 211 or 212, so 305 follows at once and falls under the rule that drops an
  // error close to the previous one.
  if (!f) {
    SynErr(305);
    return nullptr;
  }
  f->Negated = negated;
  return f;
}

// The first name is taken as the field until a point shows that it was the table. "t.a" ends with
// TableName t and FieldName a; "t.*" ends with TableName t and an empty FieldName.
std::unique_ptr<TzrSqlFieldRef> TzrsqlParser::FieldRef(TzrSqlNode* owner) {
  auto r = std::make_unique<TzrSqlFieldRef>(owner);
  r->FieldName = SQLName();
  if (sym_ == zsymPoint) {
    Get();
    r->TableName = r->FieldName;
    r->FieldName.clear();
    if (sym_ == zsymStar)
      Get();
    else if (IsName())
      r->FieldName = SQLName();
    else
      SynErr(221);
  }
  return r;
}

std::unique_ptr<TzrSqlAggregate> TzrsqlParser::Aggregate(TzrSqlNode* owner) {
  auto a = std::make_unique<TzrSqlAggregate>(owner);
  // Aggregates are checked against the innermost SELECT being read: outside any SELECT gives error
  // 303, inside its WHERE gives 302. Parsing goes on in both cases so that the rest of the text is
  // still checked.
  if (selects_.empty())
    SynErr(303);
  else if (selects_.back()->InWhere)
    SynErr(302);
  auto allOrDistinct = [&] {
    if (sym_ == zsymALL) {
      Get();
    } else if (sym_ == zsymDISTINCT) {
      Get();
      a->Distinct = true;
    }
  };
  if (sym_ == zsymCOUNT) {
    Get();
    a->Kind = 0;
    Expect(zsymLParen);
    // For "COUNT(*)" Argument stays null, which tells it apart from COUNT over an expression.
    if (sym_ == zsymStar) {
      Get();
    } else if (In(kSetAggregateArg)) {
      allOrDistinct();
      a->Argument = SimpleExpression(a.get());
    } else {
      SynErr(222);
    }
    Expect(zsymRParen);
  } else if (sym_ == zsymMIN || sym_ == zsymMAX || sym_ == zsymSUM || sym_ == zsymAVG) {
    a->Kind = sym_ == zsymMIN ? 1 : sym_ == zsymMAX ? 2 : sym_ == zsymSUM ? 3 : 4;
    Get();
    Expect(zsymLParen);
    allOrDistinct();
    a->Argument = SimpleExpression(a.get());
    // Argument can be used without a null check because SimpleExpression returns a node even after
    // errors. This test applies to MIN, MAX, SUM and AVG but not to COUNT.
    if (a->Argument->SingleTermAggregateKind() == 0) SynErr(301);
    Expect(zsymRParen);
  } else {
    SynErr(223);
  }
  return a;
}

std::unique_ptr<TzrSqlLiteral> TzrsqlParser::Literal(TzrSqlNode* owner) {
  // For DATE, TIME and TIMESTAMP: skips the keyword and then requires a string. GetName gives the
  // text of the symbol that Get() has just consumed, so it must be called after Get(). Nothing
  // strips the quotes here, whereas SQLName does so for quoted names.
  auto quoted = [&](std::unique_ptr<TzrSqlLiteral> lit) {
    Get();
    if (sym_ == zsymSQLString) {
      Get();
      lit->Text = scanner_.GetName();
    } else {
      SynErr(zsymSQLString);
    }
    return lit;
  };
  auto plain = [&](std::unique_ptr<TzrSqlLiteral> lit) {
    Get();
    lit->Text = scanner_.GetName();
    return lit;
  };
  switch (sym_) {
    case zsymInteger: return plain(std::make_unique<TzrSqlIntegerLiteral>(owner));
    case zsymFloat: return plain(std::make_unique<TzrSqlFloatLiteral>(owner));
    case zsymSQLString: return plain(std::make_unique<TzrSqlStringLiteral>(owner));
    case zsymBlobString: return plain(std::make_unique<TzrSqlBlobLiteral>(owner));
    case zsymDATE: return quoted(std::make_unique<TzrSqlDateLiteral>(owner));
    case zsymTIME: return quoted(std::make_unique<TzrSqlTimeLiteral>(owner));
    case zsymTIMESTAMP: return quoted(std::make_unique<TzrSqlTimestampLiteral>(owner));
    case zsymTRUE:
    case zsymFALSE: {
      auto b = std::make_unique<TzrSqlBooleanLiteral>(owner);
      b->Value = sym_ == zsymTRUE;
      Get();
      b->Text = scanner_.GetName();
      return b;
    }
    case zsymINTERVAL: {
      auto iv = std::make_unique<TzrSqlIntervalLiteral>(owner);
      Get();
      if (sym_ == zsymSQLString) {
        Get();
        iv->Text = scanner_.GetName();
      } else {
        SynErr(zsymSQLString);
      }
      // Maps the current symbol to a unit number without consuming it; 0 means no unit, and the
      // caller calls Get() only on a match. "INTERVAL '1-2' YEAR TO MONTH" gives StartUnit 1 and
      // EndUnit 2.
      auto unit = [this]() {
        switch (sym_) {
          case zsymYEAR: return 1;
          case zsymMONTH: return 2;
          case zsymDAY: return 3;
          case zsymHOUR: return 4;
          case zsymMINUTE: return 5;
          case zsymSECOND: return 6;
          default: return 0;
        }
      };
      iv->StartUnit = unit();
      if (iv->StartUnit != 0)
        Get();
      else
        SynErr(201);
      if (sym_ == zsymTO) {
        Get();
        iv->EndUnit = unit();
        if (iv->EndUnit != 0)
          Get();
        else
          SynErr(202);
      }
      return iv;
    }
    default:
      SynErr(210);
      return nullptr;
  }
}

// Each function node is created first so that its arguments can be parsed with it as owner. The
// helpers cover the regular shapes; functions with keywords between their arguments are read in
// their own cases. Returns null after error 209.
std::unique_ptr<TzrSqlSimpleFunc> TzrsqlParser::ScalarFunction(TzrSqlNode* owner) {
  auto oneArg = [&](std::unique_ptr<TzrSqlSimpleFunc> f) {
    Get();
    Expect(zsymLParen);
    f->SetArg(0, SimpleExpression(f.get()));
    Expect(zsymRParen);
    return f;
  };
  // These functions take no parentheses: a "(" after the word is not consumed here.
  auto alone = [&](std::unique_ptr<TzrSqlSimpleFunc> f) {
    Get();
    return f;
  };
  auto twoArgs = [&](std::unique_ptr<TzrSqlSimpleFunc> f, int separator) {
    Get();
    Expect(zsymLParen);
    f->SetArg(0, SimpleExpression(f.get()));
    Expect(separator);
    f->SetArg(1, SimpleExpression(f.get()));
    Expect(zsymRParen);
    return f;
  };
  switch (sym_) {
    case zsymCASE: return CaseExpression(owner);
    case zsymCAST: return CastExpression(owner);
    case zsymABS: return oneArg(std::make_unique<TzrSqlsfAbs>(owner));
    case zsymCEILING: return oneArg(std::make_unique<TzrSqlsfCeil>(owner));
    case zsymCHR: return oneArg(std::make_unique<TzrSqlsfChr>(owner));
    case zsymEXP: return oneArg(std::make_unique<TzrSqlsfExp>(owner));
    case zsymFLOOR: return oneArg(std::make_unique<TzrSqlsfFloor>(owner));
    case zsymLOG: return oneArg(std::make_unique<TzrSqlsfLog>(owner));
    case zsymROUND: return oneArg(std::make_unique<TzrSqlsfRound>(owner));
    case zsymLOWER: return oneArg(std::make_unique<TzrSqlsfLower>(owner));
    case zsymUPPER: return oneArg(std::make_unique<TzrSqlsfUpper>(owner));
    case zsymCHARACTER_LENGTH:
    case zsymCHAR_LENGTH: return oneArg(std::make_unique<TzrSqlsfCharLen>(owner));
    case zsymCOALESCE: {
      auto f = std::make_unique<TzrSqlsfCoalesce>(owner);
      Get();
      Expect(zsymLParen);
      for (;;) {
        f->Args.push_back(SimpleExpression(f.get()));
        if (sym_ != zsymComma) break;
        Get();
      }
      Expect(zsymRParen);
      return f;
    }
    case zsymCURRENT_DATE: return alone(std::make_unique<TzrSqlsfCurrentDate>(owner));
    case zsymCURRENT_TIME: return alone(std::make_unique<TzrSqlsfCurrentTime>(owner));
    case zsymCURRENT_TIMESTAMP: return alone(std::make_unique<TzrSqlsfCurrentTimeStamp>(owner));
    case zsymCURRENT_USER:
    case zsymUSER: return alone(std::make_unique<TzrSqlsfCurrentUser>(owner));
    case zsymSESSION_USER: return alone(std::make_unique<TzrSqlsfSessionUser>(owner));
    case zsymIDENTITY: return alone(std::make_unique<TzrSqlsfIdentity>(owner));
    case zsymRAND: return alone(std::make_unique<TzrSqlsfRand>(owner));
    case zsymSYSTEM_ROW: return alone(std::make_unique<TzrSqlsfSystemRow>(owner));
    case zsymNULLIF: return twoArgs(std::make_unique<TzrSqlsfNullIf>(owner), zsymComma);
    case zsymPOWER: return twoArgs(std::make_unique<TzrSqlsfPower>(owner), zsymComma);
    // IN can serve as the separator because SimpleExpression stops before it. "POSITION('b' IN
    // 'abc')" gives argument 0 'b' and argument 1 'abc'.
    case zsymPOSITION: return twoArgs(std::make_unique<TzrSqlsfPosition>(owner), zsymIN);
    case zsymEXTRACT: {
      auto f = std::make_unique<TzrSqlsfExtract>(owner);
      Get();
      Expect(zsymLParen);
      // The parts have the same numbers as the interval units in Literal.
      static const int kParts[][2] = {{zsymYEAR, 1}, {zsymMONTH, 2},  {zsymDAY, 3},
                                      {zsymHOUR, 4}, {zsymMINUTE, 5}, {zsymSECOND, 6}};
      int part = 0;
      for (const auto& p : kParts)
        if (p[0] == sym_) part = p[1];
      if (part != 0) {
        f->Part = part;
        Get();
      } else {
        SynErr(208);
      }
      Expect(zsymFROM);
      f->SetArg(0, SimpleExpression(f.get()));
      Expect(zsymRParen);
      return f;
    }
    case zsymSUBSTRING: {
      auto f = std::make_unique<TzrSqlsfSubString>(owner);
      Get();
      Expect(zsymLParen);
      f->SetArg(0, SimpleExpression(f.get()));
      Expect(zsymFROM);
      f->SetArg(1, SimpleExpression(f.get()));
      // Without FOR, argument 2 is not set, which is how a missing length is told from a given
      // one.
      if (sym_ == zsymFOR) {
        Get();
        f->SetArg(2, SimpleExpression(f.get()));
      }
      Expect(zsymRParen);
      return f;
    }
    case zsymTRIM: {
      auto f = std::make_unique<TzrSqlsfTrim>(owner);
      Get();
      Expect(zsymLParen);
      // TrimSide is 1 for LEADING and 2 for TRAILING. BOTH is consumed without setting it, so it
      // equals leaving the word out.
      if (sym_ == zsymLEADING) {
        Get();
        f->TrimSide = 1;
      } else if (sym_ == zsymTRAILING) {
        Get();
        f->TrimSide = 2;
      } else if (sym_ == zsymBOTH) {
        Get();
      }
      // Whether the first expression is the text to remove or the string itself is known only once
      // FROM is seen or not. The string always goes to argument 1: "TRIM('x' FROM s)" sets both
      // arguments, while "TRIM(s)" sets argument 1 alone.
      std::unique_ptr<TzrSqlSimpleExpression> first;
      if (In(kSetSimpleExpr)) first = SimpleExpression(f.get());
      if (sym_ == zsymFROM) {
        Get();
        f->SetArg(0, std::move(first));
        f->SetArg(1, SimpleExpression(f.get()));
      } else {
        f->SetArg(1, std::move(first));
      }
      Expect(zsymRParen);
      return f;
    }
    default:
      SynErr(209);
      return nullptr;
  }
}

// Reads the form with a condition after each WHEN; at least one WHEN is required. A result written
// as NULL leaves ThenResult unset, and a NULL after ELSE leaves argument 0 unset, just as a
// missing ELSE does.
std::unique_ptr<TzrSqlSimpleFunc> TzrsqlParser::CaseExpression(TzrSqlNode* owner) {
  auto c = std::make_unique<TzrSqlsfCase>(owner);
  Get();
  do {
    auto w = std::make_unique<TzrSqlWhenClause>(c.get());
    Expect(zsymWHEN);
    w->Condition = CondExp(w.get());
    Expect(zsymTHEN);
    if (sym_ == zsymNULL)
      Get();
    else if (In(kSetSimpleExpr))
      w->ThenResult = SimpleExpression(w.get());
    else
      SynErr(203);
    c->Clauses->Add(std::move(w));
  } while (sym_ == zsymWHEN);
  if (sym_ == zsymELSE) {
    Get();
    if (sym_ == zsymNULL)
      Get();
    else if (In(kSetSimpleExpr))
      c->SetArg(0, SimpleExpression(c.get()));
    else
      SynErr(207);
  }
  Expect(zsymEND);
  return c;
}

// "CAST(NULL AS type)" leaves argument 0 unset. The target type is still read and stored, since
// the node carries it separately from the argument.
std::unique_ptr<TzrSqlSimpleFunc> TzrsqlParser::CastExpression(TzrSqlNode* owner) {
  auto c = std::make_unique<TzrSqlsfCast>(owner);
  Get();
  Expect(zsymLParen);
  if (sym_ == zsymNULL)
    Get();
  else if (In(kSetSimpleExpr))
    c->SetArg(0, SimpleExpression(c.get()));
  else
    SynErr(206);
  Expect(zsymAS);
  const TypeSpec t = DataType();
  c->TargetType = t.type;
  c->TargetSize = t.size;
  c->TargetDecimals = t.decimals;
  Expect(zsymRParen);
  return c;
}

int32_t TzrsqlParser::IntegerValue() {
  if (sym_ != zsymInteger) {
    SynErr(zsymInteger);
    return 0;
  }
  Get();
  const std::string text = scanner_.GetName();
  int32_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // Both tests are needed: ec catches a value out of range, and ptr makes sure that the whole text
  // was used. 2147483647 is accepted; 2147483648 ends in error 204.
  if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return v;
  SynErr(204);  // a size past 32 bits: no column can have it
  return 0;
}

// Size and decimals stay 0 unless the type sets them. After error 205 the result is the default,
// zrtInt32, so callers get a usable value from a failed parse.
TzrsqlParser::TypeSpec TzrsqlParser::DataType() {
  TypeSpec t;
  auto simple = [&](TzrFieldType type) {
    Get();
    t.type = type;
  };
  // For types whose length is mandatory; a missing parenthesis is a syntax error.
  auto sized = [&](TzrFieldType type) {
    Get();
    t.type = type;
    Expect(zsymLParen);
    t.size = IntegerValue();
    Expect(zsymRParen);
  };
  switch (sym_) {
    case zsymBOOL:
    case zsymBOOLEAN: simple(zrtBoolean); break;
    case zsymTINYINT:
    case zsymBYTE: simple(zrtByte); break;
    case zsymWORD: simple(zrtWord16); break;
    case zsymDWORD: simple(zrtWord32); break;
    case zsymSHORTINT: simple(zrtInt8); break;
    case zsymSMALLINT: simple(zrtInt16); break;
    case zsymINT:
    case zsymINTEGER: simple(zrtInt32); break;
    case zsymLARGEINT: simple(zrtInt64); break;
    case zsymAUTOINC: simple(zrtAutoInc); break;
    case zsymFLOAT:
    case zsymREAL:
    case zsymEXTENDED:
    case zsymMONEY:
      // The type is chosen from sym_ in the argument, which is evaluated before simple() calls
      // Get() and changes sym_.
      simple(sym_ == zsymFLOAT ? zrtSingle : sym_ == zsymREAL ? zrtDouble : sym_ == zsymEXTENDED ? zrtExtended
                                                                                               : zrtCurrency);
      if (sym_ == zsymLParen) {
        Get();
        // With one number it is the decimals; with two, the second replaces the first. "FLOAT(10,
        // 2)" gives decimals 2, and size stays 0.
        t.decimals = IntegerValue();
        if (sym_ == zsymComma) {
          Get();
          t.decimals = IntegerValue();
        }
        Expect(zsymRParen);
      }
      break;
    case zsymDATE: simple(zrtDate); break;
    case zsymTIME: simple(zrtTime); break;
    case zsymTIMESTAMP:
    case zsymDATETIME: simple(zrtDateTime); break;
    case zsymBLOB: simple(zrtBlob); break;
    case zsymTEXT: simple(zrtBlobMemo); break;
    case zsymIMAGE: simple(zrtBlobGraphic); break;
    case zsymBYTEARRAY: sized(zrtByteArray); break;
    case zsymSTRING:
    case zsymSHORTSTRING:
    case zsymASTRING: sized(zrtShortString); break;
    case zsymNULLSTRING:
    case zsymACHAR: sized(zrtNullString); break;
    case zsymCHAR:
    case zsymCHARACTER:
    case zsymVARCHAR:
      // Without a length this is a single zrtChar. With one, the length picks the type: CHAR(255)
      // is a zrtShortString and CHAR(256) a zrtNullString. CHAR(1) is therefore a short string of
      // size 1, not a zrtChar.
      simple(zrtChar);
      t.size = 1;
      if (sym_ == zsymLParen) {
        Get();
        t.size = IntegerValue();
        t.type = t.size <= 255 ? zrtShortString : zrtNullString;
        Expect(zsymRParen);
      }
      break;
    case zsymNCHAR:
    case zsymNVARCHAR:
      simple(zrtWideString);
      t.size = 1;
      if (sym_ == zsymLParen) {
        Get();
        t.size = IntegerValue();
        // A written length of 1 selects zrtWideChar; other lengths keep zrtWideString.
        if (t.size == 1) t.type = zrtWideChar;
        Expect(zsymRParen);
      }
      break;
    case zsymRECREV: simple(zrtRecRev); break;
    default: SynErr(205); break;
  }
  return t;
}

// Accepts a plain or a quoted name and returns it without quotes. After error 232 it returns an
// empty string and consumes nothing, so the caller continues at the same symbol.
std::string TzrsqlParser::SQLName() {
  if (sym_ == zsymIdent) {
    Get();
    return scanner_.GetName();
  }
  if (sym_ == zsymSQLNameString) {
    Get();
    return Unquote(scanner_.GetName());
  }
  SynErr(232);
  return std::string();
}

// A name that may carry one prefix ("owner.name"); the prefix is read and
// dropped, the last part is kept.
std::string TzrsqlParser::LastOfDottedName() {
  std::string name = SQLName();
  if (sym_ == zsymPoint) {
    Get();
    name = SQLName();
  }
  return name;
}

std::unique_ptr<TzrSqlColumn> TzrsqlParser::ColumnName(TzrSqlNode* owner) {
  auto c = std::make_unique<TzrSqlColumn>(owner);
  c->Name = SQLName();
  return c;
}
