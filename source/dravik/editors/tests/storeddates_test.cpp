// Dates stored as no real date (31/02/2025, month 13, -1, 99999999) in a
// valuation file, written at their record's offset into a copy of the
// example: Tools > Check names each one (the record, the field and the
// integer as stored), and an editor opened on the record and closed with OK
// untouched writes it back unchanged.

#include <QFile>
#include <QTableView>
#include <QTemporaryDir>

#include "EditorFixture.h"
#include "FieldIO.h"
#include "GridModel.h"
#include "KelvoValidate.h"
#include "LeaseFrm.h"
#include "OptFrm.h"

namespace {

// A date field of the fixture: where it is stored and how Check names it.
struct StoredDateField {
  int kind;             // record kind of its chunk: 0 property, 1 tenant, 3 lease, 5 cost
  const char* group;    // its node group in the tree ("" for the property)
  const char* record;   // the record's name
  const char* field;    // the field name
  int offset;           // its offset in the record's data
  const char* box;      // the editor's date box; empty when none edits it
  const char* message;  // how Check names it, before " is stored as ..."
};

// Offsets of the file format's record layouts.
const StoredDateField kDateFields[] = {
    {0, "", "", "ValuationDate", 92, "ValuationDate", "Property <B>Market House</B>: the valuation date"},
    {0, "", "", "ProjectedDate", 5590, "", "Property <B>Market House</B>: the projected valuation date"},
    {1, "Tenants", "Quayside Coffee Co", "LeaseStartDate", 140, "StartDate",
     "Tenant <B>Quayside Coffee Co</B>: the lease start date"},
    {1, "Tenants", "Quayside Coffee Co", "RentReviewDate", 660, "ReviewDate",
     "Tenant <B>Quayside Coffee Co</B>: the rent review date"},
    {1, "Tenants", "Quayside Coffee Co", "LeaseExpiryDate", 656, "ExpiryDate",
     "Tenant <B>Quayside Coffee Co</B>: the lease expiry date"},
    {1, "Tenants", "Quayside Coffee Co", "ReletDate", 4256, "ReletDate",
     "Tenant <B>Quayside Coffee Co</B>: the re-let date"},
    {1, "Tenants", "Quayside Coffee Co", "BreakDate", 4260, "BreakDate",
     "Tenant <B>Quayside Coffee Co</B>: the break date"},
    {3, "Leases", "Head Lease", "StartDate", 158, "StartDate", "Lease <B>Head Lease</B>: the start date"},
    {3, "Leases", "Head Lease", "ExpiryDate", 74, "ExpiryDate", "Lease <B>Head Lease</B>: the expiry date"},
    {3, "Leases", "Head Lease", "NextReview", 164, "ReviewDate", "Lease <B>Head Lease</B>: the review date"},
    {3, "Leases", "Head Lease", "HeadDate3", 174 + 2 * 4, "",
     "Lease <B>Head Lease</B>: the date of head rent step 3"},
    {3, "Leases", "Head Lease", "HeadDate15", 174 + 14 * 4, "",
     "Lease <B>Head Lease</B>: the date of head rent step 15"},
    {5, "Costs", "Roof repairs", "StartDate", 84, "StartDate", "Cost <B>Roof repairs</B>: the start date"},
    {5, "Costs", "Roof repairs", "EndDate", 88, "EndDate", "Cost <B>Roof repairs</B>: the end date"},
};

// Stored values and whether they are a real date (or none); `shown` is what
// a date box shows for it.
struct StoredValue {
  qint32 value;
  bool real;
  const char* shown;
};
const StoredValue kValues[] = {
    {20250231, false, "31/02/2025"}, {20251301, false, "01/13/2025"}, {20250000, false, "00/00/2025"},
    {99999999, false, "99/99/9999"}, {-1, false, "-1"},               {202513, false, "13/2025"},
    {12, false, "12"},               {20240229, true, "29/02/2024"},  {202506, true, "01/06/2025"},
    {0, true, ""},
    // Years before 1000 with their four digits. A value up to 999999 is a
    // month (yyyymm), as the engine reads it: 990101 is January 9901 and
    // 10101 January 101, never a day of the years 1 or 99.
    {1000101, true, "01/01/0100"},   {9991231, true, "31/12/0999"},   {10000101, true, "01/01/1000"},
    {99991231, true, "31/12/9999"},  {1000231, false, "31/02/0100"},  {990101, true, "01/01/9901"},
    {10101, true, "01/01/0101"},     {999912, true, "01/12/9999"},
};

// The record's name is at the start of every record's data.
QByteArray RecordName(const QByteArray& file, qsizetype data) {
  return QByteArray(file.constData() + data, int(qstrnlen(file.constData() + data, 64)));
}

// `file` with `value` written little-endian at `offset` in the data of the
// record of `kind` named `name` (the first of its kind for "").
QByteArray WithDate(QByteArray file, int kind, const char* name, int offset, qint32 value) {
  auto u16 = [&](qsizetype i) { return int(uchar(file[i])) | int(uchar(file[i + 1])) << 8; };
  for (qsizetype at = 136; at + 8 <= file.size() && u16(at + 2) > 0; at += u16(at + 2)) {
    if (u16(at) != kind || (*name && RecordName(file, at + 8) != name)) continue;
    for (int b = 0; b < 4; ++b) file[at + 8 + offset + b] = char(quint32(value) >> (8 * b) & 0xFF);
    return file;
  }
  ADD_FAILURE() << "no record " << name << " of kind " << kind;
  return file;
}

// The date findings of Tools > Check on `kelvo`.
QStringList DateFindings(TKelvo& kelvo) {
  QTemporaryDir dir;
  TKelvoValidate check({});
  EXPECT_TRUE(check.Validate(kelvo, true, dir.path() + "/"));
  return check.Findings().filter(QStringLiteral("not a real date"));
}

class StoredDates : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    // The example with a head lease added: it has none of its own.
    TKelvo k;
    ASSERT_TRUE(k.LoadFromFile(qEnvironmentVariable("KELVO_SOURCE_DIR") + "/data/example.val"));
    AddFixtureRecord(k.LeaseTable(), "Head Lease", [](PDataSet* t) {
      t->FieldByName("Tenure")->SetAsInteger(1);
      t->FieldByName("HeadRentType")->SetAsInteger(4);
      t->FieldByName("ExpiryDate")->SetAsDate(21240101);
    });
    m_base = m_sandbox.Path("home/base.val");
    ASSERT_TRUE(k.SaveToFile(m_base));
    QFile f(m_base);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    m_bytes = f.readAll();
  }

  // Writes the fixture with `value` stored in `field` and opens it.
  TProjectForm* OpenWith(const StoredDateField& field, qint32 value) {
    const QString path = m_sandbox.Path("home/damaged.val");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(WithDate(m_bytes, field.kind, field.record, field.offset, value));
    f.close();
    return Open(path);
  }

  static PDataSet* TableOf(TKelvo& k, const StoredDateField& field) {
    switch (field.kind) {
      case 0: return k.PropertyTable();
      case 1: return k.TenantTable();
      case 3: return k.LeaseTable();
      default: return k.CostTable();
    }
  }

  static int Stored(TKelvo& k, const StoredDateField& field) {
    PDataSet* t = TableOf(k, field);
    if (*field.record)
      EXPECT_NE(TKelvo::FindRecordByName(t, field.record), nullptr);
    else
      t->First();
    return t->FieldByName(field.field)->AsInteger();
  }

  static void Close(TProjectForm* form) {
    form->SetModified(false);
    form->close();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  QString m_base;
  QByteArray m_bytes;
};

TEST_F(StoredDates, CheckNamesEveryDateThatIsNoRealDate) {
  TKelvo whole;
  ASSERT_TRUE(whole.LoadFromFile(m_base));
  EXPECT_EQ(DateFindings(whole), QStringList());
  for (const StoredDateField& field : kDateFields) {
    for (const StoredValue& v : kValues) {
      SCOPED_TRACE(std::string(field.field) + " of " + field.record + " = " + std::to_string(v.value));
      TKelvo k;
      const QString path = m_sandbox.Path("home/check.val");
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(WithDate(m_bytes, field.kind, field.record, field.offset, v.value));
      f.close();
      ASSERT_TRUE(k.LoadFromFile(path));
      ASSERT_EQ(Stored(k, field), v.value);  // the offset is the field's
      const QStringList expected =
          v.real ? QStringList()
                 : QStringList{QStringLiteral("%1 is stored as %2, which is not a real date.")
                                   .arg(QLatin1String(field.message))
                                   .arg(v.value)};
      EXPECT_EQ(DateFindings(k), expected);
    }
  }
}

// OK without an edit writes every date back as it was stored; the box shows
// an impossible one as stored, not as another date.
TEST_F(StoredDates, EditorsKeepAStoredDateUntouched) {
  for (const StoredDateField& field : kDateFields) {
    for (const StoredValue& v : kValues) {
      if (!v.real && v.value == 0) continue;
      SCOPED_TRACE(std::string(field.field) + " of " + field.record + " = " + std::to_string(v.value));
      TProjectForm* form = OpenWith(field, v.value);
      ASSERT_NE(form, nullptr);
      form->Tree()->setCurrentItem(Node(form, field.group, field.record));
      QString shown;
      m_prompt.dialogs.push_back(ChangeAndOk([&](QDialog& d) {
        if (*field.box) {
          shown = Find<QLineEdit>(d, field.box)->text();
        } else if (auto* lease = dynamic_cast<TLeaseForm*>(&d)) {
          const int step = QString(field.field).mid(8).toInt();
          shown = step <= TLeaseForm::kSteps ? lease->Profile()->Text(step - 1, 0) : QString();
        }
      }));
      form->PopupEditClick();
      EXPECT_EQ(Stored(form->GetKelvo(), field), v.value);
      if (*field.box || QString(field.field) == "HeadDate3") {
        // Step dates show the engine's text of a real date.
        const bool stepOfMonth = !*field.box && v.value == 202506;
        EXPECT_EQ(shown, stepOfMonth ? "01/06/2025" : v.shown);
      }
      Close(form);
    }
  }
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList());
}

// The valuation options dialog edits both property dates: OK untouched
// keeps them as stored too.
TEST_F(StoredDates, OptionsDialogKeepsThePropertyDatesUntouched) {
  for (const StoredDateField* field : {&kDateFields[0], &kDateFields[1]}) {
    for (const StoredValue& v : kValues) {
      SCOPED_TRACE(std::string(field->field) + " = " + std::to_string(v.value));
      TProjectForm* form = OpenWith(*field, v.value);
      ASSERT_NE(form, nullptr);
      QString shown;
      m_prompt.dialogs.push_back(
          ChangeAndOk([&](QDialog& d) { shown = Find<QLineEdit>(d, field->field)->text(); }));
      form->EditOptions(TOptionsForm::Traditional);
      EXPECT_EQ(shown, v.shown);
      EXPECT_EQ(Stored(form->GetKelvo(), *field), v.value);
      Close(form);
    }
  }
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList());
}

// Re-let dates worked out anew (the void period changed) are not worked out
// from an expiry date that is no real date: that tenant's stays as stored.
TEST_F(StoredDates, ReletDatesAreNotWorkedOutFromAnImpossibleExpiry) {
  const StoredDateField& expiry = kDateFields[4];
  const StoredDateField& relet = kDateFields[5];
  const StoredDateField& breakDate = kDateFields[6];
  m_bytes = WithDate(m_bytes, breakDate.kind, breakDate.record, breakDate.offset, 0);
  m_bytes = WithDate(m_bytes, relet.kind, relet.record, relet.offset, 20200101);
  const struct {
    qint32 expiry;
    int relet;
  } cases[] = {
      {20250231, 20200101},  // kept
      {20251301, 20200101},
      {20250228, 20250828},  // by hand: 28/02/2025 + 6 months
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expiry);
    TProjectForm* form = OpenWith(expiry, c.expiry);
    ASSERT_NE(form, nullptr);
    form->UpdateReletDates(6);
    EXPECT_EQ(Stored(form->GetKelvo(), relet), c.relet);
    Close(form);
  }
}

// The user typing over an impossible date stores what was typed, an emptied
// box stores no date, and a date typed that is no real date is refused with
// the stored value shown again and kept.
TEST_F(StoredDates, TypingOverAStoredImpossibleDate) {
  const StoredDateField& valuationDate = kDateFields[0];
  const StoredDateField& breakDate = kDateFields[6];
  struct Case {
    const StoredDateField* field;
    const char* typed;
    int stored;
    QStringList warnings;
  } cases[] = {
      {&valuationDate, "28/02/2025", 20250228, {}},
      {&valuationDate, "", 0, {}},
      {&valuationDate, "30/02/2025", 20250231, {"Invalid date."}},
      {&breakDate, "01/03/2027", 20270301, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    m_prompt.messages.clear();
    TProjectForm* form = OpenWith(*c.field, 20250231);
    ASSERT_NE(form, nullptr);
    form->Tree()->setCurrentItem(Node(form, c.field->group, c.field->record));
    QString after;
    m_prompt.dialogs.push_back([&](QDialog& d) {
      auto* box = Find<QLineEdit>(d, c.field->box);
      RevealPage(box);
      Type(box, c.typed);
      d.accept();
      after = box->text();
      if (d.isVisible() || d.result() != QDialog::Accepted) d.accept();  // OK again after the refusal
      return d.result();
    });
    form->PopupEditClick();
    EXPECT_EQ(m_prompt.MessageTexts(), c.warnings);
    if (!c.warnings.isEmpty()) {
      EXPECT_EQ(after, "31/02/2025");
    }
    EXPECT_EQ(Stored(form->GetKelvo(), *c.field), c.stored);
    Close(form);
  }
}

// Years typed into the editors' date boxes, over a box showing 15/01/2027:
// the years 100 to 9999 are stored as typed; a year the box cannot store is
// refused and the box keeps its date. Typing over the box by the keys (the
// focus coming in by Tab selects its text, Ctrl+A selects it) replaces it.
TEST_F(StoredDates, TypedYears) {
  const char* const kBeforeYear100 = "Invalid date: a date before the year 100 cannot be stored.";
  struct Case {
    const char* typed;
    int stored;  // 20270115: refused, the box's date kept
    const char* shown;
    const char* warning;
  };
  const Case cases[] = {
      {"01/01/0001", 20270115, "15/01/2027", kBeforeYear100},
      {"31/12/0099", 20270115, "15/01/2027", kBeforeYear100},
      {"01/01/0100", 1000101, "01/01/0100", nullptr},
      {"31/12/999", 20270115, "15/01/2027", "Invalid date."},
      {"31/12/0999", 9991231, "31/12/0999", nullptr},
      {"01/01/1000", 10000101, "01/01/1000", nullptr},
      {"31/12/9999", 99991231, "31/12/9999", nullptr},
      {"01/01/10000", 20270115, "15/01/2027", "Invalid date."},
      {"01/01/99999999", 20270115, "15/01/2027", "Invalid date."},
      {"01/01/0000", 20270115, "15/01/2027", "Invalid date."},
      {"01/01/0", 20270115, "15/01/2027", "Invalid date."},
      {"01/01/2027", 20270101, "01/01/2027", nullptr},
      {"1.1.27", 20270101, "01/01/2027", nullptr},
  };
  // The property's valuation date, a tenant's break date, a lease's start
  // date and a cost's end date.
  for (const StoredDateField* field :
       {&kDateFields[0], &kDateFields[6], &kDateFields[7], &kDateFields[13]}) {
    for (const Case& c : cases) {
      for (const bool byTab : {false, true}) {
        SCOPED_TRACE(std::string(field->field) + " of " + field->record + ": " + c.typed +
                     (byTab ? " after Tab" : " after Ctrl+A"));
        m_prompt.messages.clear();
        TProjectForm* form = OpenWith(*field, 20270115);
        ASSERT_NE(form, nullptr);
        form->Tree()->setCurrentItem(Node(form, field->group, field->record));
        QString before, after;
        m_prompt.dialogs.push_back([&](QDialog& d) {
          auto* box = Find<QLineEdit>(d, field->box);
          RevealPage(box);
          before = box->text();
          if (byTab) {
            Enter(box);  // as by Tab: the box's text selected
            QTest::keyClicks(box, c.typed);
          } else {
            Type(box, c.typed);
          }
          d.accept();
          after = box->text();
          if (d.isVisible() || d.result() != QDialog::Accepted)
            d.accept();  // OK again after the refusal
          return d.result();
        });
        form->PopupEditClick();
        EXPECT_EQ(before.toStdString(), "15/01/2027");
        EXPECT_EQ(after.toStdString(), c.shown);
        EXPECT_EQ(m_prompt.MessageTexts().join('\n').toStdString(), c.warning ? c.warning : "");
        EXPECT_EQ(Stored(form->GetKelvo(), *field), c.stored);
        Close(form);
      }
    }
  }
}

}  // namespace
