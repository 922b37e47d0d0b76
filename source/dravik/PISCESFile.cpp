/*
 * Moves valuations between PISCES files and the program. An import reads the whole file, unpacks
 * an archive, validates the data, loads it into a reader and then fills a valuation from one
 * chosen property. An export builds the complete document in memory and touches the disk only once
 * that has worked. Both directions collect their notes in the shared log m_log, whose error count
 * can stop an import and whose messages and warnings decide which closing window the user sees.
 * Failures are mostly told to the user here, so callers get just a false or empty result.
 */
#include "PISCESFile.h"

#include <QFile>
#include <QFileInfo>
#include <QLineEdit>

#include "FileUtil.h"
#include "Kelvo.h"
#include "KelvoOpt.h"
#include "Pisces15Reader.h"
#include "Pisces16Writer.h"
#include "PiscesArchive.h"
#include "PiscesForms.h"
#include "PiscesValidator.h"
#include "Prompter.h"
#include "SafeFile.h"
#include "StartupDat.h"

namespace {

const QString kImport = QStringLiteral("PISCES Import");
const QString kExport = QStringLiteral("PISCES Export");

// Judged by the last suffix alone, in any case: "Site.CPI" and "site.v2.cpi" are archives,
// "site.cpi.xml" is not.
bool IsArchive(const QString& fileName) { return QFileInfo(fileName).suffix().toLower() == QLatin1String("cpi"); }

void Info(const QString& caption, const QString& text) { Prompt().Message(MsgKind::Information, caption, text); }
void Error(const QString& caption, const QString& text) { Prompt().Message(MsgKind::Error, caption, text); }

}  // namespace

TPiscesFile::TPiscesFile() {
  // Without the startup data or its options, the members keep the values they were declared with.
  if (StartupData) {
    if (StartupData->Options) {
      DefaultTemplate = StartupData->Options->DefaultTemplate;
      DefaultReviewFrequency = StartupData->Options->GetReviewFrequency();
      Company = StartupData->Options->PISCESCompany;
    }
    // Joined without a separator, so ExeDir must already end in one: "C:/App/" gives
    // "C:/App/PiscesSchemas".
    SchemaPath = StartupData->ExeDir + QStringLiteral("PiscesSchemas");
  }
}

void TPiscesFile::ShowMessages(const QString& caption, const QString& message) {
  ShowMessages(caption, message, m_log.Messages());
}

void TPiscesFile::ShowMessages(const QString& caption, const QString& message, const QStringList& lines) {
  TPiscesMsgForm form(caption, message, lines, Owner);
  Prompt().Exec(form);
}

// Gives the document's bytes, unpacked if need be. An empty result means the user has already been
// told why.
std::optional<QByteArray> TPiscesFile::OpenStream(const QString& fileName) {
  // Only a regular file of a bounded size is read: a named pipe or a device
  // named like a PISCES file is refused at once.
  QByteArray bytes;
  QString reason;
  if (!kelvo::ReadWholeFile(fileName, &bytes, pisces::kMaxFileBytes, &reason)) {
    Error(kImport, QStringLiteral("Unable to open file %1.\n%2").arg(fileName, reason));
    return std::nullopt;
  }
  if (!IsArchive(fileName)) return bytes;
  // Each failed password asks again, showing the one tried; Cancel gives up.
  const pisces::PasswordPrompt ask = [this](const QString& current) -> std::optional<QString> {
    TGetPasswordForm form(current, Owner);
    // Returning a text makes another attempt possible; returning nullopt on Cancel ends the
    // asking.
    if (Prompt().Exec(form) == QDialog::Accepted) return form.Password->text();
    Error(QString(), QStringLiteral("Invalid password."));
    return std::nullopt;
  };
  std::optional<QByteArray> data = pisces::ReadFirstEntry(bytes, ask, &reason);
  if (!data) {
    m_log.AddMessage(reason);
    Info(kImport, QStringLiteral("Unable to open compressed file.\n") + reason);
  }
  return data;
}

// Returns a loaded reader ready for ReadProperty, or null after a message. The checks run from
// cheap to costly: readable, valid, acceptable version, loadable, checksum.
std::unique_ptr<pisces::PiscesReader> TPiscesFile::Open(const QString& fileName) {
  const std::optional<QByteArray> bytes = OpenStream(fileName);
  if (!bytes) return nullptr;
  // A view into `bytes`, not a copy, so `bytes` must stay in place through both validation and
  // loading.
  const std::span<const char> span(bytes->constData(), static_cast<size_t>(bytes->size()));

  pisces::PiscesValidator validator;
  validator.schemaPath = SchemaPath;
  validator.onError = [this](const QString& t) { m_log.AddError(t); };
  validator.onMessage = [this](const QString& t) { m_log.AddMessage(t); };
  QString version;
  bool ok = false;
  try {
    ok = validator.Validate(span, &version);
  } catch (const pisces::EXMLException& e) {
    Error(kImport, QString::fromUtf8(e.what()));
    return nullptr;
  }
  if (!ok && Prompt().Question(QStringLiteral("Validation failed.  Continue and load anyway?"), false) == Answer::Yes) {
    // Schema errors already counted would trip the ErrorCount test further down and undo the
    // user's Yes. After 3 such errors the count restarts at 0, so only errors logged from here on
    // refuse the file.
    m_log.ResetErrorCount();
    ok = true;
  }
  if (!ok) {
    ShowMessages(kImport, QStringLiteral("Validation failed."));
    return nullptr;
  }
  // Stands apart from validation: choosing to load anyway does not get round a refused version.
  if (const std::optional<QString> refusal = pisces::VersionRefusal(version)) {
    Info(kImport, *refusal);
    return nullptr;
  }
  auto reader = std::make_unique<pisces::Pisces15Reader>(
      m_log, pisces::Pisces15ReaderOptions{DefaultTemplate, DefaultReviewFrequency});
  switch (reader->Load(span)) {
    case pisces::PiscesReader::LoadResult::kMalformed:
      // Also after "load anyway": the parser's reason is in the messages.
      ShowMessages(kImport, QStringLiteral("Unable to import PISCES file"));
      return nullptr;
    case pisces::PiscesReader::LoadResult::kNoProperties:
      Info(kImport, QStringLiteral("No properties in file."));
      return nullptr;
    case pisces::PiscesReader::LoadResult::kLoaded:
      break;
  }
  // Must come before the error count is read, so that anything it logs as an error still stops the
  // import.
  reader->CheckChecksum();
  if (m_log.ErrorCount() != 0) {
    ShowMessages(kImport, QStringLiteral("Unable to import PISCES file"));
    return nullptr;
  }
  return reader;
}

bool TPiscesFile::ReadProperty(pisces::PiscesReader& reader, int index, TKelvo& kelvo) {
  // The log outlives a single property, so the count marks where this one's warnings begin: with 2
  // before and 3 after, only the third is listed as new.
  const qsizetype warningsBefore = m_log.Warnings().size();
  if (!reader.ReadProperty(index, kelvo)) {
    ShowMessages(kImport, QStringLiteral("Unable to read PISCES data"));
    return false;
  }
  // A text kept only in part is never cut silently: without the notes, the
  // window lists the warnings alone.
  const QStringList cut = m_log.Warnings().mid(warningsBefore);
  if (ShowWarnings && !m_log.Messages().isEmpty())
    ShowMessages(kImport, QStringLiteral("File successfully imported"));
  else if (!cut.isEmpty())
    ShowMessages(kImport, QStringLiteral("File successfully imported"), cut);
  return true;
}

bool TPiscesFile::Import(const QString& fileName, TKelvo& kelvo) {
  const std::unique_ptr<pisces::PiscesReader> reader = Open(fileName);
  if (!reader) return false;
  const int count = reader->PropertyCount();
  if (count < 1) {
    ShowMessages(kImport, QStringLiteral("Unable to read file."));
    return false;
  }
  // A lone property is read without asking; the choice window appears only from two upwards.
  if (count == 1) return ReadProperty(*reader, 0, kelvo);
  TOpenPiscesForm form(reader->PropertyNames(), Owner);
  if (Prompt().Exec(form) != QDialog::Accepted) return false;
  const int index = form.SelectedIndex();
  // The window can be accepted with no row selected, which arrives as a negative index.
  if (index < 0) {
    Info(kImport, QStringLiteral("No property selected."));
    return false;
  }
  return ReadProperty(*reader, index, kelvo);
}

bool TPiscesFile::Export(const QString& fileName, TKelvo& kelvo, const QString& password) {
  return ExportDocument(fileName, kelvo, password, [](pisces::PiscesWriter& writer) {
    writer.WriteProperty();
    return true;
  });
}

// The body writes the properties between the document's start and end. If it answers false, the
// export stops with no file and no message from here, so the body must explain itself.
bool TPiscesFile::ExportDocument(const QString& fileName, TKelvo& kelvo, const QString& password,
                                 const std::function<bool(pisces::PiscesWriter&)>& body) {
  QByteArray bytes;
  bool written = false;
  QString reason;
  try {
    pisces::Pisces16Writer writer(m_log, kelvo, pisces::Pisces16WriterOptions{Company, {}});
    writer.BeginDocument();
    if (!body(writer)) return false;
    writer.EndDocument();
    written = writer.SaveToBuffer(&bytes);
  } catch (const std::exception& e) {
    // Keeps the reason for the message below; `written` is still false, so the disk is not
    // reached.
    reason = QString::fromUtf8(e.what());
    m_log.AddMessage(reason);
  }
  if (!written) {
    // A value the file cannot carry (the writer names it) writes nothing.
    Info(kExport, reason.isEmpty() ? QStringLiteral("Unable to save.") : QStringLiteral("Unable to save.\n") + reason);
    return false;
  }
  if (IsArchive(fileName)) {
    // Only the last suffix is replaced: "site.v2.cpi" holds the entry "site.v2.pie".
    const QString entry = QFileInfo(fileName).completeBaseName() + QStringLiteral(".pie");
    switch (pisces::WriteSingleEntryArchive(fileName, entry, bytes, password)) {
      case pisces::ZipResult::kNotCompressed:
        Error(kExport, QStringLiteral("Unable to compress file."));
        return false;
      case pisces::ZipResult::kNotSaved:
        Error(kExport, QStringLiteral("Unable to create file."));
        return false;
      case pisces::ZipResult::kSaved:
        break;
    }
  } else {
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.constData());
    // Takes unsigned bytes and a file name in the platform's own encoding, hence both conversions.
    // The success messages below are reached only when this write reports no failure.
    if (!SafeFile::WriteFile(QFile::encodeName(fileName).toStdString(), {begin, static_cast<size_t>(bytes.size())})) {
      Error(kExport, QStringLiteral("Unable to create file."));
      return false;
    }
  }
  // Told only once the file is complete. A valuation the body passed over
  // is never left unsaid: without the notes, the window lists the warnings
  // alone.
  if (ShowWarnings && !m_log.Messages().isEmpty())
    ShowMessages(kExport, QStringLiteral("File successfully exported"));
  else if (!m_log.Warnings().isEmpty())
    ShowMessages(kExport, QStringLiteral("File successfully exported"), m_log.Warnings());
  else
    Info(kExport, QStringLiteral("Completed."));
  return true;
}
