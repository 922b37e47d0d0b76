// The text boxes of every record editor against the fields they edit, whose
// sizes come from the record schema (checked against what the engine stores
// in kelvo_test), never from the boxes: a record whose every text is as long
// as its field loads whole into the boxes and OK stores it unchanged; typing
// into a box stops at its field's length and stores what was typed; a
// character the valuation cannot store is refused at OK, naming the box;
// and a 79-character Fund, as a PISCES file gives it, survives the property
// editor's OK, the save and a reopening.

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <map>
#include <memory>

#include "CapTypeFrm.h"
#include "CostFrm.h"
#include "EditorFixture.h"
#include "LeaseFrm.h"
#include "OptFrm.h"
#include "PropFrm.h"
#include "RecordSchema.h"
#include "TenFrm.h"
#include "TextBoxes.h"

namespace {

// A text of `length` characters that no other field's starts like: "q",
// two letters numbering the field, "-", then letters.
QString FieldText(int length, int field) {
  QString text = QStringLiteral("q") + QChar('a' + field / 26 % 26) + QChar('a' + field % 26) + '-';
  for (int i = 0; text.size() < length; ++i) text += QChar('a' + (field + i) % 26);
  return text.left(length);
}

// Every text field of a record: name -> value.
std::map<std::string, QString> Texts(PDataSet* table, const std::string& tableName) {
  std::map<std::string, QString> out;
  for (const std::string& field : RecordFieldNames(tableName))
    if (RecordTextChars(tableName, field) >= 0)
      out[field] = TKelvo::FieldAsString(table->FieldByName(field.c_str()));
  return out;
}

// The fields whose texts differ, as "field: a <> b"; empty when none.
std::string Differences(const std::map<std::string, QString>& a, const std::map<std::string, QString>& b) {
  std::string out;
  for (const auto& [field, text] : a) {
    const auto it = b.find(field);
    const QString other = it == b.end() ? QStringLiteral("(none)") : it->second;
    if (other != text) out += field + ": " + text.toStdString() + " <> " + other.toStdString() + "\n";
  }
  return out;
}

// The text a box shows.
QString Shown(QWidget* box) {
  if (auto* line = qobject_cast<QLineEdit*>(box)) return line->text();
  return qobject_cast<QPlainTextEdit*>(box)->toPlainText();
}

// The boxes of `form` that hold a text field: line boxes (a combo box's
// too) and notes boxes, but not the number and date boxes, a spin box's
// own line, a read-only box or the property's currency (a three-letter
// code from its list).
std::vector<QWidget*> TextBoxesOf(QWidget& form) {
  std::vector<QWidget*> out;
  for (QWidget* w : form.findChildren<QWidget*>()) {
    if (auto* line = qobject_cast<QLineEdit*>(w)) {
      if (qobject_cast<TNumberEdit*>(line) || qobject_cast<TDateEdit*>(line) || line->isReadOnly()) continue;
      if (qobject_cast<QAbstractSpinBox*>(line->parentWidget())) continue;
      if (line->parentWidget()->objectName() == QLatin1String("Currency")) continue;
      out.push_back(line);
    } else if (qobject_cast<QPlainTextEdit*>(w)) {
      out.push_back(w);
    }
  }
  return out;
}

// A box's name for messages: its own, or its combo box's.
std::string BoxName(QWidget* box) {
  const QString own = box->objectName();
  return (own.isEmpty() || own.startsWith("qt_") ? box->parentWidget()->objectName() : own).toStdString();
}

// Shows the page `box` is on, gives it the focus and selects what it
// shows, as a user clicking into it and pressing Ctrl+A.
void Select(QWidget& form, QWidget* box) {
  for (QTabWidget* pages : form.findChildren<QTabWidget*>())
    for (int i = 0; i < pages->count(); ++i)
      if (pages->widget(i)->isAncestorOf(box)) pages->setCurrentIndex(i);
  box->setFocus();
  Enter(box);
  QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
}

// Presses the editor's OK with the mouse; true when the editor closed.
bool PressOk(QDialog& form) {
  form.setResult(QDialog::Rejected);
  QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("OK")), Qt::LeftButton);
  return form.result() == QDialog::Accepted;
}

struct Editor {
  const char* table;
  std::function<std::unique_ptr<TTreeForm>(TKelvo*)> make;
  int boxes;  // text boxes counted by hand on the form
};

template <typename Form>
std::function<std::unique_ptr<TTreeForm>(TKelvo*)> Maker() {
  return [](TKelvo* k) { return std::make_unique<Form>(k, nullptr); };
}

class TextBoxes : public EditorTest {
 protected:
  PDataSet* Table(const char* name) {
    const std::string n = name;
    if (n == "Property") return m_kelvo.PropertyTable();
    if (n == "Tenant") return m_kelvo.TenantTable();
    if (n == "Captype") return m_kelvo.CaptypeTable();
    if (n == "Lease") return m_kelvo.LeaseTable();
    return m_kelvo.CostTable();
  }

  // Fills every text field of the table's first record as long as the
  // field holds (the currency gets a code of its list); returns the values.
  std::map<std::string, QString> FillFirstRecord(const char* tableName) {
    PDataSet* t = Table(tableName);
    t->First();
    t->Edit();
    int n = 0;
    for (const std::string& field : RecordFieldNames(tableName)) {
      const int chars = RecordTextChars(tableName, field);
      if (chars < 0) continue;
      TKelvo::SetFieldString(t->FieldByName(field.c_str()), field == "Currency" ? "GBP" : FieldText(chars, n++));
    }
    t->Post();
    t->First();
    return Texts(t, tableName);
  }

  std::unique_ptr<TTreeForm> Load(const Editor& e) {
    std::unique_ptr<TTreeForm> form = e.make(&m_kelvo);
    PDataSet* t = Table(e.table);
    t->First();
    form->LoadRecord(t, t->GetRecord());
    return form;
  }

  void Save(TTreeForm& form, const char* tableName) {
    PDataSet* t = Table(tableName);
    t->First();
    form.SaveRecord(t, t->GetRecord());
    t->First();
  }

  TKelvo m_kelvo;
};

const Editor kEditors[] = {
    {"Property", Maker<TPropertyForm>(), 18},  // name, number, 4 address lines, postcode, country, 9 classes, notes
    {"Property", Maker<TOptionsForm>(), 6},    // quarter days, 5 purchase-cost descriptions
    {"Tenant", Maker<TTenantForm>(), 6},       // name, number, address, activity code, 2 notes
    {"Captype", Maker<TCaptypeForm>(), 2},     // name, link
    {"Lease", Maker<TLeaseForm>(), 2},         // name, freeholder
    {"Cost", Maker<TCostForm>(), 2},           // name, link
};

TEST_F(TextBoxes, EveryBoxHoldsExactlyItsField) {
  ASSERT_TRUE(m_kelvo.LoadFromFile(m_fixture));
  for (const Editor& e : kEditors) {
    const std::map<std::string, QString> full = FillFirstRecord(e.table);
    std::unique_ptr<TTreeForm> form = Load(e);
    SCOPED_TRACE(form->objectName().toStdString());
    const std::vector<QWidget*> boxes = TextBoxesOf(*form);
    EXPECT_EQ(int(boxes.size()), e.boxes);

    // Each box shows one field's whole text, and is as long as that field.
    std::vector<std::string> fieldOf;
    for (QWidget* box : boxes) {
      std::string field;
      for (const auto& [name, text] : full)
        if (Shown(box) == text) field = name;
      EXPECT_FALSE(field.empty()) << BoxName(box) << " shows \"" << Shown(box).toStdString()
                                  << "\", the whole text of no field";
      fieldOf.push_back(field);
      if (field.empty()) continue;
      const int chars = RecordTextChars(e.table, field);
      if (auto* line = qobject_cast<QLineEdit*>(box))
        EXPECT_EQ(line->maxLength(), chars) << BoxName(box);
      else
        EXPECT_EQ(qobject_cast<TNotesEdit*>(box)->MaxLength(), chars) << BoxName(box);
    }
    // OK without a key pressed stores every text as it was.
    ASSERT_TRUE(PressOk(*form));
    Save(*form, e.table);
    EXPECT_EQ(Differences(Texts(Table(e.table), e.table), full), "");

    // Typing into each box in turn: three keys more than the field holds.
    for (size_t i = 0; i < boxes.size(); ++i) {
      if (fieldOf[i].empty()) continue;
      const std::string& field = fieldOf[i];
      const int chars = RecordTextChars(e.table, field);
      std::unique_ptr<TTreeForm> typing = Load(e);
      QWidget* box = TextBoxesOf(*typing)[i];
      SCOPED_TRACE(BoxName(box));
      ASSERT_TRUE(box->isEnabled());
      // No item of a combo box's list starts with "x": nothing completes.
      QString typed(chars + 3, 'x');
      for (int k = 10; k < typed.size(); k += 10) typed[k] = QChar('a' + k / 10 % 26);
      Select(*typing, box);
      QTest::keyClicks(box, typed);
      EXPECT_EQ(Shown(box), typed.left(chars));  // the keys past the field did nothing
      ASSERT_TRUE(PressOk(*typing));
      Save(*typing, e.table);
      EXPECT_EQ(TKelvo::FieldAsString(Table(e.table)->FieldByName(field.c_str())), typed.left(chars));
    }
  }
  EXPECT_TRUE(m_prompt.messages.empty()) << m_prompt.MessageTexts().join('\n').toStdString();
}

// A notes box full to its field takes no more keys, a line break included,
// and a paste inserts what fits.
TEST_F(TextBoxes, AFullNotesBoxTakesNoMore) {
  ASSERT_TRUE(m_kelvo.LoadFromFile(m_fixture));
  const int chars = RecordTextChars("Property", "Notes");  // 2047
  PDataSet* p = m_kelvo.PropertyTable();
  p->First();
  p->Edit();
  TKelvo::SetFieldString(p->FieldByName("Notes"), QString(chars - 5, 'n'));
  p->Post();
  TPropertyForm form(&m_kelvo, nullptr);
  p->First();
  form.LoadRecord(p, p->GetRecord());
  auto* notes = Find<TNotesEdit>(form, "Notes");
  form.Pages()->setCurrentIndex(2);
  notes->setFocus();
  QTest::keyClick(notes, Qt::Key_End, Qt::ControlModifier);
  QGuiApplication::clipboard()->setText(QStringLiteral("0123456789"));
  QTest::keyClick(notes, Qt::Key_V, Qt::ControlModifier);  // 5 of the 10 fit
  EXPECT_EQ(notes->toPlainText(), QString(chars - 5, 'n') + "01234");
  QTest::keyClick(notes, Qt::Key_Return);
  QTest::keyClicks(notes, "more");
  EXPECT_EQ(notes->toPlainText().size(), chars);
  // Room made by deleting takes keys again, a line break counting one.
  QTest::keyClick(notes, Qt::Key_Backspace);
  QTest::keyClick(notes, Qt::Key_Backspace);
  QTest::keyClick(notes, Qt::Key_Return);
  QTest::keyClicks(notes, "ab");
  EXPECT_EQ(notes->toPlainText(), QString(chars - 5, 'n') + "012\na");
  ASSERT_TRUE(PressOk(form));
  form.SaveRecord(p, p->GetRecord());
  p->First();
  EXPECT_EQ(TKelvo::FieldAsString(p->FieldByName("Notes")), QString(chars - 5, 'n') + "012\na");
}

// Text the valuation cannot store is refused at OK, naming the box; its
// page comes forward with the focus in it, and nothing is stored.
TEST_F(TextBoxes, TextTheValuationCannotStoreIsRefusedAtOk) {
  ASSERT_TRUE(m_kelvo.LoadFromFile(m_fixture));
  const struct {
    std::function<std::unique_ptr<TTreeForm>(TKelvo*)> make;
    const char* table;
    const char* box;
    QString typed;
    QString refusal;
  } cases[] = {
      {Maker<TPropertyForm>(), "Property", "Name", QString::fromUtf8("Caf\u00e9 \u4e2d House"),
       QString::fromUtf8("Name holds characters the valuation cannot store: \u4e2d (U+4E2D).")},
      {Maker<TPropertyForm>(), "Property", "Fund", QString::fromUtf8("\u0141\u00f3d\u017a \u20ac Fund"),
       QString::fromUtf8("Fund holds characters the valuation cannot store: \u0141 (U+0141), \u017a (U+017A).")},
      {Maker<TTenantForm>(), "Tenant", "ActivityCode", QString::fromUtf8("Caf\u00e9 \u4e2d"),
       QString::fromUtf8("Activity Code holds characters the valuation cannot store: \u4e2d (U+4E2D).")},
      {Maker<TCostForm>(), "Cost", "Name", QString::fromUtf8("Rates \u2116 2"),
       QString::fromUtf8("Name holds characters the valuation cannot store: \u2116 (U+2116).")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal.toStdString());
    m_prompt.messages.clear();
    PDataSet* t = Table(c.table);
    t->First();
    const std::map<std::string, QString> before = Texts(t, c.table);
    std::unique_ptr<TTreeForm> form = c.make(&m_kelvo);
    form->LoadRecord(t, t->GetRecord());
    form->show();
    QWidget* box = form->findChild<QWidget*>(QLatin1String(c.box));
    ASSERT_NE(box, nullptr);
    Select(*form, box);
    TypeAnyText(box, c.typed);
    auto* pages = form->findChild<QTabWidget*>();
    if (pages) pages->setCurrentIndex(pages->count() - 1);  // OK pressed from another page
    EXPECT_FALSE(PressOk(*form));
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList{c.refusal});
    if (pages) EXPECT_TRUE(pages->currentWidget()->isAncestorOf(box));
    EXPECT_EQ(form->focusWidget(), box);
    EXPECT_EQ(Shown(box), c.typed);  // kept to be mended
    form->hide();
    t->First();  // the record as stored
    EXPECT_EQ(Differences(Texts(t, c.table), before), "");
  }
}

// A Fund of 79 characters (a PISCES file's) survives the property editor's
// OK pressed by Enter without the Portfolio page being touched, the save
// and a reopening; it was stored cut to 31.
TEST_F(TextBoxes, A79CharacterFundSurvivesTheEditorsOk) {
  const QString fund = QStringLiteral("Northern Commercial Property Unit Trust - Retail Warehousing Sub-Portfolio 2024");
  ASSERT_EQ(fund.size(), 79);
  {
    TKelvo k;
    ASSERT_TRUE(k.LoadFromFile(m_fixture));
    PDataSet* p = k.PropertyTable();
    p->First();
    p->Edit();
    TKelvo::SetFieldString(p->FieldByName("Fund"), fund);
    p->Post();
    ASSERT_TRUE(k.SaveToFile(m_fixture));
  }
  TProjectForm* form = Open(m_fixture);
  ASSERT_NE(form, nullptr);
  form->Tree()->setCurrentItem(Node(form, "", ""));
  m_prompt.dialogs.push_back([](QDialog& d) {
    EXPECT_EQ(Find<QLineEdit>(d, "Fund")->text().size(), 79);
    d.show();
    QLineEdit* name = Find<QLineEdit>(d, "Name");
    name->setFocus();
    QTest::keyClick(name, Qt::Key_Return);  // the default button, OK
    d.hide();
    return d.result();
  });
  form->PopupEditClick();
  EXPECT_TRUE(form->IsModified());
  TProjectForm* back = SaveAndReopen(form);
  ASSERT_NE(back, nullptr);
  PDataSet* p = back->GetKelvo().PropertyTable();
  p->First();
  EXPECT_EQ(TKelvo::FieldAsString(p->FieldByName("Fund")), fund);
  EXPECT_TRUE(m_prompt.messages.empty()) << m_prompt.MessageTexts().join('\n').toStdString();
}

}  // namespace
