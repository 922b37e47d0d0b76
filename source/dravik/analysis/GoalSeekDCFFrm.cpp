/*
 * Builds a tabbed goal seek dialog over one valuation engine. Start runs the engine and fills the
 * boxes; after that, a box the user has changed calls its exit method, which asks the engine for
 * the matching figure and writes it into its partner boxes. The growth page differs: its search
 * runs when Calc is clicked, step by step, and lets window events through between steps. The exit
 * methods share the cash flow points held by the engine, so some rebuild them before they search.
 * ApplyUpdate finally writes the figure of the page then open into the Property record.
 */
#include "GoalSeekDCFFrm.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "CalcProblem.h"
#include "FieldEdits.h"
#include "Help.h"
#include "Kelvo.h"
#include "NumberFormat.h"
#include "Prompter.h"

namespace {

// Serves as the placeholder of an emptied rate box and as the text in the growth label when a
// search found no rate.
const QString kNotAvailable = QStringLiteral("n/a");

// Makes one box and adds it as a row of the page's form. The object name matters, because Field
// looks the box up by it. Percent boxes carry three decimals, money boxes none.
TNumberEdit* Edit(QWidget* page, QFormLayout* form, const char* name, const QString& label, bool percent) {
  auto* e = percent ? new TNumberEdit(QStringLiteral("0.000%"), QStringLiteral("0.000"), page)
                    : new TNumberEdit(QStringLiteral(",0"), QStringLiteral(",0"), page);
  e->setObjectName(QLatin1String(name));
  e->SetRequired(true);  // a target the others are worked out from: emptied it is refused, not read as 0
  form->addRow(label, e);
  return e;
}

}  // namespace

TGSDCFForm::TGSDCFForm(TKelvo* valuation, QWidget* owner) : QDialog(owner), m_kelvo(valuation) {
  setObjectName(QStringLiteral("GSDCFForm"));
  setWindowTitle(QStringLiteral("Goal Seek - Discounted Cashflow"));
  m_pages = new QTabWidget(this);
  // The order of these calls fixes the tab indexes, which PageChanged and ApplyUpdate compare with
  // the Page enum. A page inserted or moved here needs the same change in the enum.
  auto page = [&](const QString& title) {
    auto* w = new QWidget;
    m_pages->addTab(w, title);
    return std::make_pair(w, new QFormLayout(w));
  };
  auto [p0, f0] = page(QStringLiteral("Purchase Price"));
  m_irr1 = Edit(p0, f0, "IRR1", QStringLiteral("IRR required:"), true);
  m_grossPrice = Edit(p0, f0, "GrossPurchasePrice", QStringLiteral("Gross Purchase Price:"), false);
  m_netPrice = Edit(p0, f0, "NetPurchasePrice", QStringLiteral("Net Purchase Price:"), false);
  auto [p1, f1] = page(QStringLiteral("Sale Price"));
  m_irr2 = Edit(p1, f1, "IRR2", QStringLiteral("IRR required:"), true);
  m_salePrice = Edit(p1, f1, "SalePrice", QStringLiteral("Sale Price:"), false);
  auto [p2, f2] = page(QStringLiteral("Growth Rate"));
  m_irr3 = Edit(p2, f2, "IRR3", QStringLiteral("IRR required:"), true);
  m_growthRate = Edit(p2, f2, "GrowthRate", QStringLiteral("Growth Rate:"), true);
  m_growthLabel = new QLabel(QStringLiteral("IRR with zero growth is 0.000%"), p2);
  m_growthLabel->setObjectName(QStringLiteral("GrowthLabel"));
  f2->addRow(m_growthLabel);
  m_progressLabel = new QLabel(QStringLiteral("Found"), p2);
  m_progressLabel->setObjectName(QStringLiteral("ProgressLabel"));
  m_calc = new QPushButton(QStringLiteral("Calc"), p2);
  m_calc->setObjectName(QStringLiteral("btnCalc"));
  // An auto-default button in a dialog can take the Enter key over from OK, so that Enter would
  // start a seek.
  m_calc->setAutoDefault(false);
  f2->addRow(m_progressLabel, m_calc);
  m_progress = new QProgressBar(p2);
  m_progress->setObjectName(QStringLiteral("ProgressBar"));
  m_progress->setRange(0, 25);
  m_progress->setValue(0);
  m_progress->setTextVisible(false);
  f2->addRow(m_progress);
  auto [p3, f3] = page(QStringLiteral("NPV"));
  m_discountRate = Edit(p3, f3, "DiscountRate", QStringLiteral("Discount Rate:"), true);
  m_npv = Edit(p3, f3, "NPV", QStringLiteral("Net Present Value:"), false);

  m_update = new QCheckBox(QStringLiteral("Update DCF"), this);
  m_update->setObjectName(QStringLiteral("Update"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  help::AddHelpButton(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &TGSDCFForm::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pages);
  layout->addWidget(m_update);
  layout->addWidget(buttons);
  // Wide enough for the whole caption and for all four tabs side by side
  // (a narrower tab bar hides the last behind scroll arrows).
  m_pages->tabBar()->setUsesScrollButtons(false);
  setMinimumWidth(std::max(TitleWidth(*this), m_pages->tabBar()->sizeHint().width() + 40));

  // IRR3 and GrowthRate get no connection: the first is read when Calc starts a seek, the second
  // when ApplyUpdate writes it.
  connect(m_irr1, &TNumberEdit::Edited, this, &TGSDCFForm::IRR1Exit);
  connect(m_grossPrice, &TNumberEdit::Edited, this, &TGSDCFForm::GrossPurchasePriceExit);
  connect(m_netPrice, &TNumberEdit::Edited, this, &TGSDCFForm::NetPurchasePriceExit);
  connect(m_irr2, &TNumberEdit::Edited, this, &TGSDCFForm::IRR2Exit);
  connect(m_salePrice, &TNumberEdit::Edited, this, &TGSDCFForm::SalePriceExit);
  connect(m_npv, &TNumberEdit::Edited, this, &TGSDCFForm::NPVExit);
  connect(m_discountRate, &TNumberEdit::Edited, this, &TGSDCFForm::DiscountRateExit);
  connect(m_pages, &QTabWidget::currentChanged, this, &TGSDCFForm::PageChanged);
  connect(m_calc, &QPushButton::clicked, this, &TGSDCFForm::CalcClick);
  m_irr1->setFocus();
}

// Enter can trigger OK without moving the focus, so the box being typed in is dealt with here
// first. When LeaveFocusedNumberEdit returns false, the dialog stays open.
void TGSDCFForm::accept() {
  if (!LeaveFocusedNumberEdit(this)) return;
  QDialog::accept();
}

bool TGSDCFForm::UpdateValuation() const { return m_update->isChecked(); }
QString TGSDCFForm::GrowthText() const { return m_growthLabel->text(); }
QString TGSDCFForm::ProgressText() const { return m_progressLabel->text(); }

// Gives null for a name that no box was created with.
TNumberEdit* TGSDCFForm::Field(const char* name) const { return findChild<TNumberEdit*>(QLatin1String(name)); }

// An empty box is what lets the placeholder show, so a failed search both clears the old rate and
// sets "n/a". A found rate of 7.12345 is shown as 7.123.
void TGSDCFForm::ShowRate(TNumberEdit* box, double rate, bool found) {
  box->setPlaceholderText(found ? QString() : kNotAvailable);
  if (found)
    box->SetValue(RoundPercent(rate));
  else
    box->SetEmpty();
}

// The cash flow must be there before NPV and IRR are read, so RequireDCF comes ahead of them. The
// sale price is sought last because that seek rebuilds the engine's points with trial inputs.
bool TGSDCFForm::Start() {
  return GuardCalculation([&] {
    PDataSet* property = m_kelvo->PropertyTable();
    if (property->RecordCount() > 0) property->First();
    m_kelvo->RequireDCF();
    m_kelvo->RequireShownFigures(true);  // never shown as noise digits
    m_discountRate->SetValue(property->FieldByName("DiscountRate")->AsFloat());
    m_npv->SetValue(m_kelvo->NPV());
    const double price = property->FieldByName("PurchasePrice")->AsFloat();
    m_grossPrice->SetValue(price);
    m_netPrice->SetValue(m_kelvo->NetFromGrossPrice(price));
    const double irr = m_kelvo->IRR();
    const bool found = m_kelvo->IRRFound();
    ShowRate(m_irr1, irr, found);
    ShowRate(m_irr2, irr, found);
    ShowRate(m_irr3, irr, found);
    // The sale price page opens with the price that belongs to the valuation's own IRR; without an
    // IRR there is nothing to seek from, and the box stays empty.
    if (found) {
      m_salePrice->SetValue(m_kelvo->SalePriceForIRR(irr));
    } else {
      m_salePrice->SetEmpty();
    }
  });
}

// No call to PointsBeforePrice is needed, since that helper is itself a PurchasePriceForIRR call.
// Both prices are worked out before either box is written, so an engine error does not leave a new
// gross beside an old net.
void TGSDCFForm::IRR1Exit() {
  GuardCalculation([&] {
    const double g = m_kelvo->PurchasePriceForIRR(m_irr1->Value());
    const double net = m_kelvo->NetFromGrossPrice(g);
    m_grossPrice->SetValue(g);
    m_netPrice->SetValue(net);
  });
}

// The price and rate searches of the engine work on the points its last
// build left, and every seek rebuilds them with its trial inputs (the sale
// price seek of Start leaves them without a sale). The purchase-price page
// therefore first rebuilds the cash flow before the price, the NPV page the
// valuation's own cash flow, so that each page answers for the valuation as
// it stands whatever was asked before.
void TGSDCFForm::PointsBeforePrice() { m_kelvo->PurchasePriceForIRR(0); }
void TGSDCFForm::OwnPoints() {
  m_kelvo->CalculateDCF();
  m_kelvo->UpdateDCFTotals();
}

// The reverse of IRR1Exit: the IRR is the rate at which the cash flow before the price is worth
// the typed gross price. A single receipt of 110 after one year against a price of 100 gives 10%.
void TGSDCFForm::GrossPurchasePriceExit() {
  GuardCalculation([&] {
    PointsBeforePrice();
    const double g = m_grossPrice->Value();
    const double rate = m_kelvo->RateForPresentValue(g);
    ShowRate(m_irr1, rate, m_kelvo->RateFound());
    m_netPrice->SetValue(m_kelvo->NetFromGrossPrice(g));
  });
}

// The rate search needs a gross figure, so the net price is converted first and the gross box
// follows from it.
void TGSDCFForm::NetPurchasePriceExit() {
  GuardCalculation([&] {
    PointsBeforePrice();
    const double g = m_kelvo->GrossFromNetPrice(m_netPrice->Value());
    const double rate = m_kelvo->RateForPresentValue(g);
    m_grossPrice->SetValue(g);
    ShowRate(m_irr1, rate, m_kelvo->RateFound());
  });
}

// The seek rebuilds the points with its own trial inputs, so nothing has to be restored
// beforehand.
void TGSDCFForm::IRR2Exit() {
  GuardCalculation([&] { m_salePrice->SetValue(m_kelvo->SalePriceForIRR(m_irr2->Value())); });
}

void TGSDCFForm::SalePriceExit() {
  GuardCalculation([&] {
    const double rate = m_kelvo->IRRForSalePrice(m_salePrice->Value());
    ShowRate(m_irr2, rate, m_kelvo->RateFound());
  });
}

// Here the points must include the purchase price, which is why OwnPoints is used and not
// PointsBeforePrice. With 100 paid now and 110 received after one year, a target NPV of 0 leads to
// a discount rate of 10%.
void TGSDCFForm::NPVExit() {
  GuardCalculation([&] {
    OwnPoints();
    const double rate = m_kelvo->RateForPresentValue(m_npv->Value());
    ShowRate(m_discountRate, rate, m_kelvo->RateFound());
  });
}

// NPVAtRate evaluates the flow at a given rate, so unlike NPVExit there is no search that could
// fail to find a result.
void TGSDCFForm::DiscountRateExit() {
  GuardCalculation([&] {
    OwnPoints();
    m_npv->SetValue(m_kelvo->NPVAtRate(m_discountRate->Value()));
  });
}

// The zero-growth IRR is worked out afresh at each visit to the growth page; the other pages
// return at once.
void TGSDCFForm::PageChanged() {
  if (m_pages->currentIndex() != GrowthRatePage) return;
  GuardCalculation([&] {
    const double irr = m_kelvo->IRRForGrowthRate(0);
    m_growthLabel->setText(QStringLiteral("IRR with zero growth is ") +
                           (m_kelvo->RateFound() ? kelvo::FormatNumber(irr, QStringLiteral("0.000%")) : kNotAvailable));
  });
}

// One button both starts and stops the seek. A click during a seek arrives through processEvents
// inside the loop of SeekGrowthRate, so it must just set the flag and return; starting again would
// nest a second seek in the first. m_stop is cleared before each start, or an earlier Stop would
// end the new seek after its first step.
void TGSDCFForm::CalcClick() {
  if (m_running) {
    m_stop = true;
    return;
  }
  m_running = true;
  m_stop = false;
  SeekGrowthRate();
}

void TGSDCFForm::SeekGrowthRate() {
  QApplication::setOverrideCursor(Qt::BusyCursor);
  m_calc->setText(QStringLiteral("Stop"));
  m_progressLabel->setText(QStringLiteral("Calculating - press Stop to give up"));
  m_progress->setRange(0, 25);
  m_progress->setValue(0);
  // Painted directly because no events are processed until the first step is over.
  m_progress->repaint();
  bool found = false;
  double rate = 0;
  // Read once, so typing in the box during the seek does not shift the target half way.
  const double target = m_irr3->Value();
  const bool ok = GuardCalculation([&] {
    int step = 0;
    // A result of 1 means the search wants another step; any other ends the loop, with found and
    // rate telling the outcome. The 25 passed here matches the progress bar's range, so change
    // both together.
    while (m_kelvo->GrowthRateForIRRStep(target, 25, 50.0, step, &found, &rate) == 1) {
      ++step;
      m_progress->setValue(step);
      m_progress->repaint();
      QCoreApplication::processEvents();  // lets Stop be clicked
      if (afterGrowthStep) afterGrowthStep(step);
      if (m_stop) {
        found = false;  // stopped before the search found a rate
        break;
      }
    }
  });
  // The bar is filled on success, failure and Stop alike; the label tells the outcome.
  m_progress->setValue(m_progress->maximum());
  if (ok && found) {
    m_growthRate->setPlaceholderText(QString());
    m_growthRate->SetValue(RoundPercent(rate));
    m_progressLabel->setText(QStringLiteral("Found"));
  } else {
    // Replaces the rate of an earlier seek, which would otherwise stand beside "Unable to
    // calculate".
    m_growthRate->SetValue(0);
    m_progressLabel->setText(QStringLiteral("Unable to calculate"));
  }
  m_calc->setText(QStringLiteral("Calc"));
  // Engine errors come back as a false ok, so they pass through here too and the button and cursor
  // are restored.
  m_running = false;
  QApplication::restoreOverrideCursor();
}

// The switch prepares the question and a write for the active page, and nothing touches the record
// until the user answers Yes. Each write holds its own copy of the figure, taken before the
// question is asked. Without a Property record it returns false and asks nothing.
bool TGSDCFForm::ApplyUpdate() {
  PDataSet* property = m_kelvo->PropertyTable();
  if (property->RecordCount() <= 0) return false;
  property->First();
  QString question;
  std::function<void()> write;
  switch (m_pages->currentIndex()) {
    case PurchasePricePage: {
      const double price = m_grossPrice->Value();
      question = "This will update DCF to use a gross purchase price of " + kelvo::FormatNumber(price, ",") + ".";
      write = [=] { property->FieldByName("PurchasePrice")->SetAsFloat(price); };
      break;
    }
    case SalePricePage: {
      const double price = m_salePrice->Value();
      question = "This will update DCF to use a sale price of " + kelvo::FormatNumber(price, ",") + ".";
      write = [=] {
        // The price and ExitMethod go in together, as the growth rate does with GrowthMethod
        // below; one without the other would store half of the change the user agreed to.
        property->FieldByName("SalePrice")->SetAsFloat(price);
        property->FieldByName("ExitMethod")->SetAsInteger(0);
      };
      break;
    }
    case GrowthRatePage: {
      const double rate = m_growthRate->Value();
      question = "This will update DCF to use a single growth rate of " + kelvo::FormatNumber(rate, "0.000%") + ".";
      write = [=] {
        property->FieldByName("SingleGrowthRate")->SetAsFloat(rate);
        property->FieldByName("GrowthMethod")->SetAsInteger(0);
      };
      break;
    }
    // The NPV page: what is stored is the discount rate, not the net present value.
    default: {
      const double rate = m_discountRate->Value();
      question = "This will update DCF to use a discount rate of " + kelvo::FormatNumber(rate, "0.000%") + ".";
      write = [=] { property->FieldByName("DiscountRate")->SetAsFloat(rate); };
      break;
    }
  }
  if (Prompt().Question(question + "  Are you sure?", false, Ask::Destructive) != Answer::Yes) return false;
  property->Edit();
  write();
  property->Post();
  return true;
}
