// TSensData: the sensitivity table of a valuation. Five ERV changes (in
// percent) across and five yield shifts (in percentage points) down, each a
// multiple -2..+2 of a step; every cell is the net capital value after the
// valuation's rental values and the yields of the chosen capitalisation
// types were changed so.
//
// The run changes the valuation's records for each cell and always puts
// them back (TSensSnapshot restores on scope exit, also when a cell's
// calculation throws). A shifted yield outside the usable range (not above
// 0, or above 100) cannot value the cell: the cell is "n/a" and is not
// calculated. The unshifted row is never n/a: it values the valuation's own
// rates, whatever they are. One thread at a time uses a TSensData and its valuation.

#ifndef KELVO_ANALYSIS_SENSDATA_H
#define KELVO_ANALYSIS_SENSDATA_H

#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <vector>

class TKelvo;

// The values a sensitivity run changes: TotERV of every tenant, the three
// rates of every capitalisation type and the property's SingleYield, by
// record handle. Taken when made; written back by Restore and on
// destruction (a failure to write back is swallowed there: the destructor
// must not throw while an exception is already unwinding).
class TSensSnapshot final {
 public:
  explicit TSensSnapshot(TKelvo& valuation);
  ~TSensSnapshot();
  TSensSnapshot(const TSensSnapshot&) = delete;
  TSensSnapshot& operator=(const TSensSnapshot&) = delete;

  void Restore();
  double TenantERV(size_t i) const { return m_tenants[i].erv; }
  size_t TenantCount() const { return m_tenants.size(); }
  struct Rates {
    void* handle;
    double current, reversionary, excess;
  };
  const std::vector<Rates>& Captypes() const { return m_captypes; }

 private:
  struct Tenant {
    void* handle;
    double erv;
  };
  TKelvo& m_kelvo;
  std::vector<Tenant> m_tenants;
  std::vector<Rates> m_captypes;
  double m_singleYield = 0;
};

struct TSensCaptype {
  void* handle = nullptr;  // the Captype record
  QString name;
  bool selected = true;
};

struct TSensTable {
  std::array<double, 5> ervChange{};    // XVal1..XVal5, percent
  std::array<double, 5> yieldShift{};   // YVal of each row, percentage points
  // cells[row][column]: the net value, or none ("n/a") when a shifted yield
  // is outside the usable range.
  std::array<std::array<std::optional<double>, 5>, 5> cells{};
  bool valid = false;  // a run has filled the table
};

class TSensData final {
 public:
  TSensData();

  // Every capitalisation type of `valuation`, in table order, selected.
  void LoadCaptypes(TKelvo& valuation);
  std::vector<TSensCaptype>& Captypes() { return m_captypes; }
  bool IsSelected(void* handle) const;

  // Fills the table with ERV step `ervStep` (percent) and yield step
  // `yieldStep` (points); the valuation's records are back as they were
  // afterwards, whether the run finished or threw, and recalculated, so its
  // derived fields and the engine's results are its own again. An engine
  // error ends the run and propagates; the table is then not valid.
  void Run(TKelvo& valuation, double ervStep, double yieldStep);
  const TSensTable& Table() const { return m_table; }

  // The operations of a cell, replaceable (tests count their calls).
  std::function<double(TKelvo&)> result;
  // Returns false when the cell cannot be valued (a rate out of range).
  std::function<bool(TKelvo&, const TSensSnapshot&, double)> adjustColumn;
  std::function<bool(TKelvo&, const TSensSnapshot&, double)> adjustRow;
  // Told the number of cells done (0 to 25); may be empty.
  std::function<void(int)> progress;

  // The default operations.
  static double NetValue(TKelvo& valuation);
  static bool AdjustERV(TKelvo& valuation, const TSensSnapshot& saved, double changePercent);
  bool AdjustYields(TKelvo& valuation, const TSensSnapshot& saved, double shift) const;
  // Whether a shifted capitalisation rate can value a cell.
  static bool UsableRate(double ratePercent) { return ratePercent > 0 && ratePercent <= 100; }

 private:
  std::vector<TSensCaptype> m_captypes;
  TSensTable m_table;
};

#endif  // KELVO_ANALYSIS_SENSDATA_H
