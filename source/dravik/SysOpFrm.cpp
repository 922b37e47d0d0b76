/*
 * Builds the options dialog from Qt widgets and moves values between them and a TSystemOptionsData
 * record. The constructor creates the tab pages first, then the Build methods fill them. LoadFrom
 * reads the options into a record, Show puts it in the controls, and Values reads the controls
 * back as the baseline m_shown. StoreTo calls Values again and passes the result with that
 * baseline to StoreChanged, so LoadFrom has to run before StoreTo. OK only closes the dialog with
 * the accepted result; storing is left to whoever calls StoreTo.
 */
#include "SysOpFrm.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "KelvoOpt.h"
#include "Prompter.h"

namespace {

// Caption and pattern are separated by a bar, as the prompter is given them. Qt's own dialogs use
// another syntax, so these strings cannot be handed to QFileDialog directly.
const char kValuationFilter[] = "Valuations (*.val)|*.val";
const char kBitmapFilter[] = "Bitmap Files (*.bmp)|*.bmp";

// Returns the same pointer with its own type, so a widget can be created, named and assigned in
// one expression. The object name is what findChild looks for.
template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QLatin1String(name));
  return widget;
}

// The ranges are those "kt.ini" is read with (KelvoOpt.h).
QSpinBox* NumberEdit(QWidget* parent, const char* name, const TNumberRange& range) {
  auto* box = Named(new QSpinBox(parent), name);
  // QSpinBox works in int, so a fractional limit would be cut toward zero here. A later setValue
  // outside the range is clamped to the nearer limit.
  box->setRange(static_cast<int>(range.low), static_cast<int>(range.high));
  return box;
}

// A percentage shown as "0.000%".
QDoubleSpinBox* PercentEdit(QWidget* parent, const char* name, const TNumberRange& range) {
  auto* box = Named(new QDoubleSpinBox(parent), name);
  // A value with more decimals is rounded when it is set: 7.12345 becomes 7.123 in the box, and
  // value() then returns the rounded figure.
  box->setDecimals(3);
  box->setRange(range.low, range.high);
  box->setSuffix(QStringLiteral("%"));
  // Keeps the box at its size hint, so the form layout does not stretch it across the page.
  box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return box;
}

// A number edit with its unit after it.
QWidget* WithUnit(QWidget* edit, const QString& unit, QWidget* extra = nullptr) {
  // The row is created in the edit's present parent; adding the edit and `extra` to its layout
  // then makes them children of the row. The edit must therefore have its parent before this call.
  auto* row = new QWidget(edit->parentWidget());
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->addWidget(edit);
  h->addWidget(new QLabel(unit, row));
  if (extra) h->addWidget(extra);
  h->addStretch(1);
  return row;
}

// A file-name edit whose button picks a file through the prompter.
QWidget* FileNameEdit(QLineEdit* edit, const QString& title, const char* filter) {
  auto* row = new QWidget(edit->parentWidget());
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  auto* browse = new QToolButton(row);
  // The edit must already have its object name: "ReportLogo" gives the button the name
  // "ReportLogoButton".
  browse->setObjectName(edit->objectName() + "Button");
  browse->setText(QStringLiteral("..."));
  h->addWidget(edit, 1);
  h->addWidget(browse);
  // With the edit as context object, the connection ends when the edit is destroyed. The title is
  // captured by value but the filter only as a pointer, so it must point to text that outlives the
  // dialog, such as the constants above.
  QObject::connect(browse, &QToolButton::clicked, edit, [edit, title, filter] {
    const QString current = edit->text().trimmed();
    // The picker starts in the folder of the file now named: "C:/Vals/Shop.val" gives "C:/Vals". A
    // relative name is resolved against the current directory, and a blank box passes an empty
    // folder.
    const QString folder = current.isEmpty() ? QString() : QFileInfo(current).absolutePath();
    const QString chosen = Prompt().OpenFileName(title, folder, QLatin1String(filter));
    // An empty result leaves the present name in place.
    if (!chosen.isEmpty()) edit->setText(chosen);
  });
  return row;
}

// Appends the page, so the order of the calls in the constructor is the order of the tabs.
QWidget* Page(QTabWidget* pages, const char* name, const QString& caption) {
  auto* page = new QWidget(pages);
  page->setObjectName(QLatin1String(name));
  pages->addTab(page, caption);
  return page;
}

}  // namespace

TSystemOptionsForm::TSystemOptionsForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("SystemOptionsForm"));
  setWindowTitle(QStringLiteral("System Options"));

  Pages = Named(new QTabWidget(this), "Pages");
  Pages->setUsesScrollButtons(false);  // all tabs visible, as on a multi-line page control
  GeneralPage = Page(Pages, "GeneralPage", QStringLiteral("General"));
  TraditionalPage = Page(Pages, "TraditionalPage", QStringLiteral("Traditional Valuation"));
  DCFPage = Page(Pages, "DCFPage", QStringLiteral("DCF"));
  DefaultValuationPage = Page(Pages, "DefaultValuationPage", QStringLiteral("Default Valuation"));
  NetworkPage = Page(Pages, "NetworkPage", QStringLiteral("Network"));
  ReportsPage = Page(Pages, "ReportsPage", QStringLiteral("Reports"));
  PISCESPage = Page(Pages, "PISCESPage", QStringLiteral("PISCES"));
  ProfessionalPage = Page(Pages, "ProfessionalPage", QStringLiteral("Professional"));
  // The Build methods use the pages as parents, so the pages must exist by now. The control
  // pointers have no initial value; Show and Values rely on these four calls to set them.
  BuildGeneralPage();
  BuildTraditionalPage();
  BuildDCFPage();
  BuildOtherPages();

  OKButton = Named(new QPushButton(QStringLiteral("OK"), this), "OKButton");
  OKButton->setDefault(true);
  CancelButton = Named(new QPushButton(QStringLiteral("Cancel"), this), "CancelButton");
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(OKButton);
  buttons->addWidget(CancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Pages, 1);
  layout->addLayout(buttons);

  // Changing the flags of a visible window hides it, so this is done before the dialog is first
  // shown.
  setWindowFlags(windowFlags() & ~(Qt::WindowMinMaxButtonsHint | Qt::WindowContextHelpButtonHint));
  // Starts in file mode. Without this call both the Network and the Professional tab would be
  // visible until a caller chose a mode.
  SetDatabaseMode(false);
  Pages->setCurrentIndex(0);
}

void TSystemOptionsForm::BuildGeneralPage() {
  QWidget* p = GeneralPage;
  auto* ordering = new QGroupBox(QStringLiteral("Tenant ordering"), p);
  // The two radio buttons share the group box as parent, which makes them exclusive: checking one
  // unchecks the other, so Show needs to check just one.
  btnName = Named(new QRadioButton(QStringLiteral("Name"), ordering), "btnName");
  btnNumber = Named(new QRadioButton(QStringLiteral("Number"), ordering), "btnNumber");
  auto* o = new QHBoxLayout(ordering);
  o->addWidget(btnName);
  o->addWidget(btnNumber);
  o->addStretch(1);
  ShowTenantNumber = Named(new QCheckBox(QStringLiteral("Show Tenant Number"), p), "ShowTenantNumber");

  auto* entry = new QGroupBox(QStringLiteral("Tenant Entry"), p);
  VoidPeriod = NumberEdit(entry, "VoidPeriod", kVoidPeriodRange);
  cmdRecalc = Named(new QPushButton(QStringLiteral("Recalc"), entry), "cmdRecalc");
  ReviewFrequency = NumberEdit(entry, "ReviewFrequency", kReviewFrequencyRange);
  AutoSetOverrented = Named(new QCheckBox(QStringLiteral("Auto set overrented"), entry), "AutoSetOverrented");
  AutoSetUpwardOnlyReviews =
      Named(new QCheckBox(QStringLiteral("Auto set upward only reviews"), entry), "AutoSetUpwardOnlyReviews");
  auto* e = new QFormLayout(entry);
  // Recalc goes into the row of the box whose figure it uses.
  e->addRow(QStringLiteral("Void Period:"), WithUnit(VoidPeriod, QStringLiteral("months"), cmdRecalc));
  e->addRow(QStringLiteral("Review Frequency:"), WithUnit(ReviewFrequency, QStringLiteral("years")));
  e->addRow(AutoSetOverrented);
  e->addRow(AutoSetUpwardOnlyReviews);

  auto* fiscal = new QGroupBox(QStringLiteral("Fiscal Rates"), p);
  VAT = PercentEdit(fiscal, "VAT", kVATRateRange);
  auto* f = new QFormLayout(fiscal);
  f->addRow(QStringLiteral("VAT:"), VAT);

  auto* v = new QVBoxLayout(p);
  v->addWidget(ordering);
  v->addWidget(ShowTenantNumber);
  v->addWidget(entry);
  v->addWidget(fiscal);
  v->addStretch(1);
  connect(cmdRecalc, &QPushButton::clicked, this, &TSystemOptionsForm::cmdRecalcClick);
}

void TSystemOptionsForm::BuildTraditionalPage() {
  QWidget* p = TraditionalPage;
  auto* options = new QGroupBox(QStringLiteral("Options"), p);
  CondenseIncome = Named(new QCheckBox(QStringLiteral("Condense Income"), options), "CondenseIncome");
  (new QVBoxLayout(options))->addWidget(CondenseIncome);

  auto* eq = new QGroupBox(QStringLiteral("Equivalent yield"), p);
  // MaxIRRIterations on the DCF page uses the same range, so a change to that constant moves both
  // limits.
  MaxIterations = NumberEdit(eq, "MaxIterations", kIterationsRange);
  MaxYield = PercentEdit(eq, "MaxYield", kMaxEqYieldRange);
  auto* f = new QFormLayout(eq);
  f->addRow(QStringLiteral("Maximum iterations:"), MaxIterations);
  f->addRow(QStringLiteral("Maximum yield:"), MaxYield);

  auto* projected = new QGroupBox(QStringLiteral("Projected Valuation"), p);
  NewProjectedMethod = Named(new QCheckBox(QStringLiteral("New Method"), projected), "NewProjectedMethod");
  (new QVBoxLayout(projected))->addWidget(NewProjectedMethod);

  auto* v = new QVBoxLayout(p);
  v->addWidget(options);
  v->addWidget(eq);
  v->addWidget(projected);
  v->addStretch(1);
}

void TSystemOptionsForm::BuildDCFPage() {
  QWidget* p = DCFPage;
  auto* irr = new QGroupBox(QStringLiteral("IRR"), p);
  MaxIRRIterations = NumberEdit(irr, "MaxIRRIterations", kIterationsRange);
  MaxIRR = PercentEdit(irr, "MaxIRR", kIRRRange);
  MinIRR = PercentEdit(irr, "MinIRR", kIRRRange);
  auto* f = new QFormLayout(irr);
  f->addRow(QStringLiteral("Maximum iterations:"), MaxIRRIterations);
  f->addRow(QStringLiteral("Maximum IRR (+):"), MaxIRR);
  // The caption and the recommended figure are only text; what the box accepts is set by
  // kIRRRange.
  f->addRow(QStringLiteral("Minimum IRR (i)+"), WithUnit(MinIRR, QStringLiteral("(-49% recommended)")));

  auto* options = new QGroupBox(QStringLiteral("Options"), p);
  UpwardOnlyRentalGrowth =
      Named(new QCheckBox(QStringLiteral("Upward only rental growth"), options), "UpwardOnlyRentalGrowth");
  (new QVBoxLayout(options))->addWidget(UpwardOnlyRentalGrowth);

  auto* v = new QVBoxLayout(p);
  v->addWidget(irr);
  v->addWidget(options);
  v->addStretch(1);
}

void TSystemOptionsForm::BuildOtherPages() {
  DefaultValuation = Named(new QLineEdit(DefaultValuationPage), "DefaultValuation");
  auto* dv = new QFormLayout(DefaultValuationPage);
  dv->addRow(QStringLiteral("Default Valuation:"),
             FileNameEdit(DefaultValuation, QStringLiteral("Default Valuation"), kValuationFilter));

  MultiUser = Named(new QCheckBox(QStringLiteral("Multi-User"), NetworkPage), "MultiUser");
  auto* note = new QLabel(
      QStringLiteral("Use <B>admin</B> utility to setup user names, passwords and valuation file locations."),
      NetworkPage);
  note->setTextFormat(Qt::RichText);
  // Without wrapping, the whole sentence on one line would set the least width of the page.
  note->setWordWrap(true);
  auto* n = new QVBoxLayout(NetworkPage);
  n->addWidget(MultiUser);
  n->addWidget(note);
  n->addStretch(1);

  ReportHeader = Named(new QLineEdit(ReportsPage), "ReportHeader");
  ReportFooter = Named(new QLineEdit(ReportsPage), "ReportFooter");
  ReportLogo = Named(new QLineEdit(ReportsPage), "ReportLogo");
  auto* r = new QFormLayout(ReportsPage);
  r->addRow(QStringLiteral("Header:"), ReportHeader);
  r->addRow(QStringLiteral("Footer:"), ReportFooter);
  r->addRow(QStringLiteral("Logo:"), FileNameEdit(ReportLogo, QStringLiteral("Logo"), kBitmapFilter));

  Company = Named(new QLineEdit(PISCESPage), "Company");
  ShowPiscesWarnings = Named(new QCheckBox(QStringLiteral("Show Warnings"), PISCESPage), "ShowPiscesWarnings");
  auto* pf = new QFormLayout(PISCESPage);
  pf->addRow(QStringLiteral("Company:"), Company);
  pf->addRow(ShowPiscesWarnings);

  chkPropertySearch = Named(new QCheckBox(QStringLiteral("Property Search"), ProfessionalPage), "chkPropertySearch");
  auto* pr = new QVBoxLayout(ProfessionalPage);
  pr->addWidget(chkPropertySearch);
  pr->addStretch(1);
}

// Tabs are hidden, not removed, so their controls stay alive and Show and Values handle them in
// both modes. The tabs are looked up by page, which keeps this independent of their order.
void TSystemOptionsForm::SetDatabaseMode(bool database) {
  Pages->setTabVisible(Pages->indexOf(NetworkPage), !database);
  Pages->setTabVisible(Pages->indexOf(ProfessionalPage), database);
}

// A sort method below 1 checks btnName and any other checks btnNumber: 0 gives name, 1 and 2 give
// number. Controls may round or clamp what they are given, so afterwards they can differ from `d`.
void TSystemOptionsForm::Show(const TSystemOptionsData& d) {
  (d.tenantSortMethod < 1 ? btnName : btnNumber)->setChecked(true);
  ShowTenantNumber->setChecked(d.showTenantNumbers);
  VoidPeriod->setValue(d.voidPeriod);
  ReviewFrequency->setValue(d.reviewFrequency);
  AutoSetOverrented->setChecked(d.overrented);
  AutoSetUpwardOnlyReviews->setChecked(d.upwardOnly);
  VAT->setValue(d.vatRate);
  // Any nonzero number checks the box, and Values turns a checked box into 1. A stored 5 thus
  // gives 1 both in the baseline and in an untouched StoreTo.
  CondenseIncome->setChecked(d.condenseIncome != 0);
  MaxIterations->setValue(d.maxEqYieldIterations);
  MaxYield->setValue(d.maxEqYield);
  NewProjectedMethod->setChecked(d.newProjectedMethod);
  MaxIRRIterations->setValue(d.maxIRRIterations);
  MaxIRR->setValue(d.maxIRR);
  MinIRR->setValue(d.minIRR);
  UpwardOnlyRentalGrowth->setChecked(d.upwardsOnlyRentalGrowth);
  DefaultValuation->setText(d.defaultTemplate);
  MultiUser->setChecked(d.multiUser);
  ReportHeader->setText(d.reportHeader);
  ReportFooter->setText(d.reportFooter);
  ReportLogo->setText(d.reportLogo);
  Company->setText(d.pisCompany);
  ShowPiscesWarnings->setChecked(d.showPiscesWarnings);
  chkPropertySearch->setChecked(d.propertySearch);
}

// The counterpart of Show. A setting added there needs its line here too, or the user's edit of it
// would not reach StoreTo.
TSystemOptionsData TSystemOptionsForm::Values() const {
  TSystemOptionsData d;
  d.tenantSortMethod = btnNumber->isChecked() ? 1 : 0;
  d.showTenantNumbers = ShowTenantNumber->isChecked();
  d.voidPeriod = VoidPeriod->value();
  d.reviewFrequency = ReviewFrequency->value();
  d.overrented = AutoSetOverrented->isChecked();
  d.upwardOnly = AutoSetUpwardOnlyReviews->isChecked();
  d.vatRate = VAT->value();
  d.condenseIncome = CondenseIncome->isChecked() ? 1 : 0;
  d.maxEqYieldIterations = MaxIterations->value();
  d.maxEqYield = MaxYield->value();
  d.newProjectedMethod = NewProjectedMethod->isChecked();
  d.maxIRRIterations = MaxIRRIterations->value();
  d.maxIRR = MaxIRR->value();
  d.minIRR = MinIRR->value();
  d.upwardsOnlyRentalGrowth = UpwardOnlyRentalGrowth->isChecked();
  d.defaultTemplate = DefaultValuation->text();
  d.multiUser = MultiUser->isChecked();
  d.reportHeader = ReportHeader->text();
  d.reportFooter = ReportFooter->text();
  d.reportLogo = ReportLogo->text();
  d.pisCompany = Company->text();
  d.showPiscesWarnings = ShowPiscesWarnings->isChecked();
  d.propertySearch = chkPropertySearch->isChecked();
  return d;
}

void TSystemOptionsForm::LoadFrom(const TKelvoOptions& options) {
  Show(TSystemOptionsData::Read(options));
  // The baseline is read from the controls, not taken from the record just shown. A stored rate of
  // 7.12345 shows as 7.123; with 7.123 as baseline an untouched box counts as unchanged, whereas a
  // baseline of 7.12345 would make it look edited.
  m_shown = Values();
}

// The baseline stays as it was, so a second call again compares with the values of the last
// LoadFrom.
void TSystemOptionsForm::StoreTo(TKelvoOptions& options) const { Values().StoreChanged(m_shown, options); }

void TSystemOptionsForm::cmdRecalcClick() {
  VoidPeriod->interpretText();  // the figure as typed, even before the box loses focus
  // Without a callback the click has no further effect. The options are not touched here; the
  // figure reaches them only through StoreTo.
  if (m_relet) m_relet(VoidPeriod->value());
}
