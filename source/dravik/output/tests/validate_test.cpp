// The checks run before output: findings, the three answers of the warning
// dialog, the report file "check.htm" and the cap type added on the fly.

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include "../../tests/TestSupport.h"
#include "KelvoValidate.h"
#include "ValidateMsgFrm.h"
#include "ValuationBuilder.h"

namespace {

// Each test puts tenants, leases or flags into a fresh valuation that has one capitalisation type,
// makes a checker through Validator and compares what it finds. A report run writes its findings
// to a file and asks nothing, while a dialog run puts them to the scripted answers until one stops
// it. The checker's callback points back into the fixture: Validator replaces the one shared
// answer list at each call, and the questions pile up in asked until a test clears it. Once the
// answers run out the callback says Cancel, so an unplanned question ends a dialog run. The last
// test needs no valuation and drives the warning form itself.
class ValidateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kelvo.NewFromTemplate(QString());
    SetProperty(kelvo, {{"ValuationDate", "01/06/2024"}});
    // Clean tenants are linked to this type by its name. With the table empty, a run would add a
    // type of its own and so change the valuation under test.
    AddRecord(kelvo.CaptypeTable(),
              {{"Name", "Shops"}, {"CurrentRate", "7"}, {"ReversionaryRate", "7"}});
  }
  // Answers from a list and records what was asked.
  TKelvoValidate Validator(std::vector<WarnAnswer> answers) {
    m_answers = std::move(answers);
    return TKelvoValidate([this](const QString& m) {
      asked << m;
      if (m_answers.empty()) return WarnAnswer::Cancel;
      WarnAnswer a = m_answers.front();
      m_answers.erase(m_answers.begin());
      return a;
    });
  }
  TKelvo kelvo;
  QStringList asked;

 private:
  std::vector<WarnAnswer> m_answers;
};

TEST_F(ValidateTest, ReportModeWritesEveryFindingAsTwoLinesWithNamesEscaped) {
  // The name holds &, < and > so that the report has to escape them, and the two overridden fields
  // give this tenant two findings.
  AddCleanTenant(kelvo, "A&B <Ltd>", {{"RentReviewDate", "01/01/2024"}, {"Gearing", "0"}});
  AddCleanTenant(kelvo, "Clean");
  // Added after the tenants, yet its finding comes first in the file: leases are checked before
  // tenants.
  AddRecord(kelvo.LeaseTable(), {{"Name", "Head"},
                                 {"Tenure", "1"},
                                 {"HeadRentType", "0"},
                                 {"FixedRate", "0"},
                                 {"ExpiryDate", "01/01/2030"}});
  AddRecord(kelvo.LeaseTable(),
            {{"Name", "Skipped"}, {"Tenure", "0"}});  // other tenures are never checked
  QTemporaryDir dir;
  TKelvoValidate v = Validator({});
  ASSERT_TRUE(v.Validate(kelvo, true, dir.path() + "/"));
  EXPECT_TRUE(asked.isEmpty());  // report mode never asks
  QFile f(dir.filePath("check.htm"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // Only the name is escaped; the bold tags around it stay markup. A finding takes its own line
  // and a line with the break tag, so three findings make six lines, each ended by CR LF.
  EXPECT_EQ(
      f.readAll(),
      QByteArray("Lease <B>Head</B> has annual equity of 0%.\r\n<br>\r\n"
                 "Tenant <B>A&amp;B &lt;Ltd&gt;</B> has outstanding rent review date.\r\n<br>\r\n"
                 "Tenant <B>A&amp;B &lt;Ltd&gt;</B> has zero gearing.\r\n<br>\r\n"));
  EXPECT_EQ(v.FindingCount(), 3);
}

TEST_F(ValidateTest, ReportModeWithoutFindingsWritesAnEmptyFile) {
  AddCleanTenant(kelvo, "Clean");
  QTemporaryDir dir;
  TKelvoValidate v = Validator({});
  ASSERT_TRUE(v.Validate(kelvo, true, dir.path() + "/"));
  EXPECT_EQ(v.FindingCount(), 0);
  EXPECT_EQ(QFileInfo(dir.filePath("check.htm")).size(), 0);
}

TEST_F(ValidateTest, TheThreeAnswers) {
  for (const char* name : {"One", "Two", "Three"})
    AddCleanTenant(kelvo, name, {{"Frequency", "0"}});
  // Ignore goes on to the next finding.
  EXPECT_FALSE(Validator({WarnAnswer::Ignore, WarnAnswer::Cancel}).Validate(kelvo, false));
  // Each of the three tenants has one finding. Ignore moved on from One to Two, and Cancel there
  // kept Three from being asked.
  EXPECT_EQ(asked.size(), 2);
  // Ignore All lets the rest pass silently, and holds for that run only.
  asked.clear();
  EXPECT_TRUE(Validator({WarnAnswer::IgnoreAll}).Validate(kelvo, false));
  EXPECT_EQ(asked.size(), 1);
  asked.clear();
  // A new checker on the same valuation asks about One again, so the earlier Ignore All was not
  // kept in the valuation.
  EXPECT_FALSE(Validator({WarnAnswer::Cancel}).Validate(kelvo, false));
  EXPECT_EQ(asked, QStringList{"Tenant <B>One</B> has no rent review frequency."});
}

TEST_F(ValidateTest, CancelOnNoPropertyStopsBeforeTheLeases) {
  kelvo.PropertyTable()->First();
  kelvo.PropertyTable()->Delete();
  // This lease has no expiry date, which is a finding in itself (see NoRent in the next test), so
  // a run that went on after Cancel would ask a second question.
  AddRecord(kelvo.LeaseTable(), {{"Name", "Head"}, {"Tenure", "1"}});
  EXPECT_FALSE(Validator({WarnAnswer::Cancel}).Validate(kelvo, false));
  EXPECT_EQ(asked, QStringList{"No property."});
}

TEST_F(ValidateTest, TenantFindingsInOrder) {
  AddRecord(kelvo.LeaseTable(), {{"Name", "Head"},
                                 {"Tenure", "1"},
                                 {"HeadRentType", "1"},
                                 {"ExpiryDate", "01/01/2030"},
                                 {"HeadRent1", "1000"}});
  // With neither a date nor a rent this lease has two findings of its own, and its missing expiry
  // date still counts as earlier than the tenant's.
  AddRecord(kelvo.LeaseTable(), {{"Name", "NoRent"}, {"Tenure", "1"}, {"HeadRentType", "2"}});
  // One tenant with several faults, to fix the order in which they are reported. The blank
  // ActionName1 unlinks it, and the two spellings of relet show that case is ignored there.
  AddCleanTenant(kelvo, "T",
                 {{"LeaseExpiryDate", "01/01/2031"},
                  {"ActionName1", ""},
                  {"ActionPerc1", "0.1"},
                  {"ActionPerc2", "64.1"},
                  {"ActionPerc3", "35.8"},  // sums to 99.99999999999999 in doubles
                  {"Date2", "Relet"},
                  {"Date4", "RELET"}});
  // These shares add up to exactly 100 in doubles, although none of them is exact in binary, so
  // this tenant must be absent from the findings.
  AddCleanTenant(kelvo, "Thirds",
                 {{"ActionPerc1", "33.3"}, {"ActionPerc2", "33.3"}, {"ActionPerc3", "33.4"}});
  QTemporaryDir dir;
  TKelvoValidate v = Validator({});
  v.Validate(kelvo, true, dir.path() + "/");
  // Two lease findings come first, then six for T: one for each head lease it outlasts, one for
  // the link, one for the shares and one for each relet entry, the last two with the same text.
  EXPECT_EQ(
      v.Findings(),
      (QStringList{
          "Lease <B>NoRent</B> has invalid lease expiry date.",
          "Lease <B>NoRent</B> has no head rent specified.",
          "Tenant <B>T</B> lease expiry date exceeds that of head lease <B>Head</B>.",
          "Tenant <B>T</B> lease expiry date exceeds that of head lease <B>NoRent</B>.",
          "Tenant <B>T</B> is not linked to any capitalisation types.",
          "Tenant <B>T</B> apportionment is not equal to 100%.",
          "Tenant <B>T</B> has relet in rental profile, when no relet date has been specified.",
          "Tenant <B>T</B> has relet in rental profile, when no relet date has been specified.",
      }));
}

// A tenant's share named for a type the valuation lacks is valued at
// nothing: each such name is a finding of its own, also when the valuation
// has no types at all (the "Single Type" added then takes only the tenants
// that name none). Names are matched exactly, as the engine links them.
TEST_F(ValidateTest, ATenantLinkedToATypeThatDoesNotExistIsAFinding) {
  // The first name stays Shops, which exists, so only Offices is a finding; 60 and 40 make 100,
  // which keeps the apportionment check quiet.
  AddCleanTenant(kelvo, "Both", {{"ActionName2", "Offices"}, {"ActionPerc1", "60"}, {"ActionPerc2", "40"}});
  AddCleanTenant(kelvo, "Case", {{"ActionName1", "shops"}});
  AddCleanTenant(kelvo, "Linked");
  QTemporaryDir dir;
  TKelvoValidate v = Validator({});
  v.Validate(kelvo, true, dir.path() + "/");
  EXPECT_EQ(v.Findings(), (QStringList{"Tenant <B>Both</B> is linked to capitalisation type <B>Offices</B>, which "
                                       "does not exist.",
                                       "Tenant <B>Case</B> is linked to capitalisation type <B>shops</B>, which "
                                       "does not exist."}));

  kelvo.CaptypeTable()->First();
  kelvo.CaptypeTable()->Delete();
  TKelvoValidate again = Validator({});
  again.Validate(kelvo, true, dir.path() + "/");
  EXPECT_EQ(again.Findings().filter("does not exist").size(), 4);  // Shops and Offices, shops, Shops
  // In dialog mode a finding can stop the output like any other.
  asked.clear();
  // The report run before this one found the table empty and added "Single Type" to it. That does
  // not help Both, whose first name, Shops, is still missing and is now asked about first.
  EXPECT_FALSE(Validator({WarnAnswer::Cancel}).Validate(kelvo, false));
  EXPECT_EQ(asked, QStringList{"Tenant <B>Both</B> is linked to capitalisation type <B>Shops</B>, which does not "
                               "exist."});
}

TEST_F(ValidateTest, MissingCapTypesGainSingleTypeAndLinkTheTenants) {
  kelvo.CaptypeTable()->First();
  kelvo.CaptypeTable()->Delete();
  AddCleanTenant(kelvo, "Unlinked", {{"ActionName1", ""}});
  AddCleanTenant(kelvo, "Linked");
  QTemporaryDir dir;
  TKelvoValidate v = Validator({});
  // The run changes the valuation itself: it adds the type and writes its name into the tenant
  // that had none. The checks below read the tables, not just the findings.
  v.Validate(kelvo, true, dir.path() + "/");
  // Unlinked has its link by the time the links are checked, so it is not reported.
  EXPECT_FALSE(v.Findings().join('\n').contains("not linked"));
  ASSERT_EQ(kelvo.CaptypeTable()->RecordCount(), 1);
  kelvo.CaptypeTable()->First();
  EXPECT_EQ(TKelvo::FieldAsString(kelvo.CaptypeTable()->FieldByName("Name")), "Single Type");
  PDataSet* t = kelvo.TenantTable();
  t->First();
  EXPECT_EQ(TKelvo::FieldAsString(t->FieldByName("ActionName1")), "Single Type");
  t->Next();
  // A name already given is left alone, even though its type is gone.
  EXPECT_EQ(TKelvo::FieldAsString(t->FieldByName("ActionName1")), "Shops");
}

TEST_F(ValidateTest, ZeroProjectedRateOnlyWhenBothFlagsAreSet) {
  AddCleanTenant(kelvo, "T");
  QTemporaryDir dir;
  // 5 is 1 + 4, so it sets both flags, while 1 and 4 set one each and give no finding. The first
  // entry has to spell out std::pair, since the list's element type is deduced from it.
  for (const auto& [flags, expected] : {std::pair{5, 1}, {1, 0}, {4, 0}}) {
    SetProperty(kelvo, {{"ProjectValuationFlags", QString::number(flags)}});
    TKelvoValidate v = Validator({});
    v.Validate(kelvo, true, dir.path() + "/");
    EXPECT_EQ(v.FindingCount(), expected) << flags;
  }
}

TEST(ValidateMsgForm, ButtonsGiveTheThreeAnswers) {
  ScriptedPrompter prompter;
  const struct {
    QPushButton* (TValidateMsgForm::*button)() const;
    WarnAnswer answer;
  } cases[] = {{&TValidateMsgForm::IgnoreButton, WarnAnswer::Ignore},
               {&TValidateMsgForm::IgnoreAllButton, WarnAnswer::IgnoreAll},
               {&TValidateMsgForm::CancelButton, WarnAnswer::Cancel}};
  for (const auto& c : cases) {
    // Queued before Ask, which runs it through the prompter's Exec. Capturing c by reference works
    // because the handler is used up within the same turn of the loop.
    prompter.dialogs.push_back([&](QDialog& d) {
      auto& form = static_cast<TValidateMsgForm&>(d);
      EXPECT_EQ(form.windowTitle(), "Warning");
      // The findings carry bold tags, which a plain text label would show as typed.
      EXPECT_EQ(form.findChild<QLabel*>("Message")->textFormat(), Qt::RichText);
      EXPECT_TRUE(form.IgnoreButton()->isDefault());
      // open() shows the dialog and returns at once, so the click below can close it from this
      // handler; exec() would wait here for a user.
      d.open();
      (form.*c.button)()->click();
      return d.result();
    });
    EXPECT_EQ(TValidateMsgForm::Ask("No <B>x</B>."), c.answer);
  }
  // Closed any other way: stop.
  prompter.dialogs.push_back([](QDialog&) { return int(QDialog::Rejected); });
  // No button was clicked here: the bare Rejected result has to be enough for Cancel.
  EXPECT_EQ(TValidateMsgForm::Ask("x"), WarnAnswer::Cancel);
}

}  // namespace
