// Every date and number box of the record editors and the valuation options,
// typed into with key events as a user types: a value typed key by key stays
// in the box while it is typed (a box that read half-typed text on every key
// wiped it), a good value is read when the box is left, and a bad one gets
// its warning and the box's former value back.

#include <QComboBox>
#include <typeinfo>

#include "CapTypeFrm.h"
#include "CostFrm.h"
#include "EditorFixture.h"
#include "LeaseFrm.h"
#include "OptFrm.h"
#include "PropFrm.h"
#include "TenFrm.h"

namespace {

class Typing : public EditorTest {
 protected:
  // Types `text` key by key into `box`, which must show exactly what was
  // typed so far after every key, without a message.
  void TypeKeyByKey(QLineEdit* box, const QString& text) {
    Enter(box);
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    for (int i = 0; i < text.size(); ++i) {
      QTest::keyClick(box, text[i].toLatin1());
      ASSERT_EQ(box->text(), text.left(i + 1)) << box->objectName().toStdString() << " after key " << i;
    }
    ASSERT_TRUE(m_prompt.messages.empty()) << m_prompt.MessageTexts().join(" / ").toStdString();
  }

  // The number box as a user uses it.
  void CheckNumberBox(TNumberEdit* box) {
    SCOPED_TRACE(box->objectName().toStdString());
    m_prompt.messages.clear();
    // Half-typed "1," and "1,0" stay; 1,000 is within every box's range
    // (a percentage's highest).
    TypeKeyByKey(box, "1,000");
    Leave(box);
    EXPECT_EQ(box->Value(), 1000);
    EXPECT_TRUE(m_prompt.messages.empty()) << m_prompt.MessageTexts().join(" / ").toStdString();
    const QString shown = box->text();
    // A comma that does not group thousands is refused, not dropped.
    for (const char* bad : {"1,5", "7x", "1,2345"}) {
      m_prompt.messages.clear();
      Type(box, bad);
      Leave(box);
      EXPECT_EQ(m_prompt.MessageTexts(), QStringList{QStringLiteral("'%1' is not a valid number.").arg(bad)});
      EXPECT_EQ(box->Value(), 1000) << bad;
      EXPECT_EQ(box->text(), shown) << bad;
    }
    // An emptied box reads 0, but for the purchase price, which the DCF's
    // figures are worked out over: refused, it keeps its figure.
    m_prompt.messages.clear();
    Type(box, "");
    Leave(box);
    if (box->objectName() == "GrossPurchasePrice" || box->objectName() == "NetPurchasePrice") {
      ASSERT_EQ(m_prompt.messages.size(), 1u);
      EXPECT_TRUE(m_prompt.messages[0].text.endsWith(": an empty box is not a valid number."))
          << m_prompt.messages[0].text.toStdString();
      EXPECT_EQ(box->Value(), 1000);
    } else {
      EXPECT_TRUE(m_prompt.messages.empty()) << m_prompt.MessageTexts().join(" / ").toStdString();
      EXPECT_EQ(box->Value(), 0);
    }
  }

  // The date box as a user uses it.
  void CheckDateBox(TDateEdit* box) {
    SCOPED_TRACE(box->objectName().toStdString());
    m_prompt.messages.clear();
    TypeKeyByKey(box, "15/06/2031");
    Leave(box);
    EXPECT_EQ(box->Date(), QDate(2031, 6, 15));
    EXPECT_EQ(box->text(), "15/06/2031");
    EXPECT_TRUE(m_prompt.messages.empty()) << m_prompt.MessageTexts().join(" / ").toStdString();
    // Not a date, half typed, nonsense: the warning, and the box gets back
    // the date it held.
    for (const char* bad : {"31/02/2031", "15/06", "x"}) {
      m_prompt.messages.clear();
      Type(box, bad);
      Leave(box);
      EXPECT_EQ(m_prompt.MessageTexts(), QStringList{"Invalid date."}) << bad;
      EXPECT_EQ(box->text(), "15/06/2031") << bad;
      EXPECT_EQ(box->Date(), QDate(2031, 6, 15)) << bad;
    }
    m_prompt.messages.clear();
    Type(box, "1/2/30");  // short forms are read too
    Leave(box);
    EXPECT_EQ(box->Date(), QDate(2030, 2, 1));
    Type(box, "");  // emptied on purpose: no date, and a bad entry keeps none
    Leave(box);
    Type(box, "x");
    Leave(box);
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList{"Invalid date."});
    EXPECT_TRUE(box->text().isEmpty());
    EXPECT_TRUE(box->Date().isNull());
  }

  // Checks every box of `form` that is open for typing, then every box that
  // a radio button or check box of the form opens; the names of the boxes
  // checked. Boxes no switch opens are left out (and show in the result).
  QStringList CheckEveryBox(QWidget& form) {
    QStringList reached;
    auto checkOpenBoxes = [&] {
      for (QLineEdit* box : form.findChildren<QLineEdit*>()) {
        if (!box->isEnabled() || box->isReadOnly() || reached.contains(box->objectName())) continue;
        if (auto* number = qobject_cast<TNumberEdit*>(box)) {
          CheckNumberBox(number);
        } else if (auto* date = qobject_cast<TDateEdit*>(box)) {
          CheckDateBox(date);
        } else {
          continue;
        }
        reached << box->objectName();
      }
    };
    checkOpenBoxes();
    for (QAbstractButton* b : form.findChildren<QAbstractButton*>()) {
      if (!b->isCheckable() || !b->isEnabled()) continue;
      b->click();
      checkOpenBoxes();
    }
    return reached;
  }

  // The names of the date and number boxes of `form`.
  static QStringList Boxes(QWidget& form) {
    QStringList out;
    for (QLineEdit* box : form.findChildren<QLineEdit*>())
      if (qobject_cast<TNumberEdit*>(box) || qobject_cast<TDateEdit*>(box)) out << box->objectName();
    return out;
  }

  void CheckForm(QWidget& form, int atLeast) {
    const QStringList all = Boxes(form);
    QStringList reached = CheckEveryBox(form);
    EXPECT_GE(reached.size(), atLeast);
    reached.sort();
    QStringList expected = all;
    expected.sort();
    EXPECT_EQ(reached.join(", ").toStdString(), expected.join(", ").toStdString());
  }

  void LoadFirst(TTreeForm& form, PDataSet* table) {
    table->First();
    form.LoadRecord(table, table->GetRecord());
  }

  // An editor of `Form` on the first record of `table`, every box checked.
  template <typename Form>
  void CheckEditor(PDataSet* table, int atLeast) {
    SCOPED_TRACE(typeid(Form).name());
    Form form(&m_kelvo, nullptr);
    LoadFirst(form, table);
    CheckForm(form, atLeast);
  }

  TKelvo m_kelvo;
};

TEST_F(Typing, RecordEditors) {
  ASSERT_TRUE(m_kelvo.LoadFromFile(m_fixture));
  CheckEditor<TPropertyForm>(m_kelvo.PropertyTable(), 1);
  CheckEditor<TCaptypeForm>(m_kelvo.CaptypeTable(), 3);
  CheckEditor<TCostForm>(m_kelvo.CostTable(), 4);
  CheckEditor<TLeaseForm>(m_kelvo.LeaseTable(), 1);
}

TEST_F(Typing, TenantEditor) {
  ASSERT_TRUE(m_kelvo.LoadFromFile(m_fixture));
  PDataSet* p = m_kelvo.PropertyTable();
  p->First();
  p->Edit();
  p->FieldByName("GrowthMethod")->SetAsInteger(2);  // the tenant's growth rate is typed
  p->Post();
  TTenantForm form(&m_kelvo, nullptr);
  LoadFirst(form, m_kelvo.TenantTable());
  form.show();  // activation applies the growth rule
  QCoreApplication::processEvents();
  CheckForm(form, 9);
  form.hide();

  // Break Option follows the break date as it is typed.
  auto* breakDate = Find<TDateEdit>(form, "BreakDate");
  auto* option = Find<QComboBox>(form, "BreakOption");
  Type(breakDate, "");
  Leave(breakDate);
  EXPECT_FALSE(option->isEnabled());
  TypeKeyByKey(breakDate, "01/04/2029");
  EXPECT_TRUE(option->isEnabled());  // before the box is left
  QTest::keyClick(breakDate, Qt::Key_Backspace);
  EXPECT_EQ(breakDate->text(), "01/04/202");
  EXPECT_FALSE(option->isEnabled());
  QTest::keyClicks(breakDate, "9");
  option->setCurrentIndex(1);  // "Landlord"
  Leave(breakDate);
  EXPECT_TRUE(option->isEnabled());
  PDataSet* t = m_kelvo.TenantTable();
  t->First();
  form.SaveRecord(t, t->GetRecord());
  t->First();
  EXPECT_EQ(t->FieldByName("BreakDate")->AsDate(), 20290401);
  EXPECT_EQ(t->FieldByName("BreakOption")->AsInteger(), 1);
}

TEST_F(Typing, ValuationOptions) {
  ASSERT_TRUE(m_kelvo.LoadFromFile(m_fixture));
  TOptionsForm form(&m_kelvo, nullptr);
  LoadFirst(form, m_kelvo.PropertyTable());
  CheckForm(form, 30);
}

}  // namespace
