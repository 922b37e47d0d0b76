#include "ovLog.h"

#include <QApplication>
#include <QFileInfo>
#include <QStringDecoder>

#include "FileUtil.h"
#include "Kelvo.h"
#include "Prompter.h"

namespace {

// An older version's log, in Windows-1252, becomes UTF-8; false when it
// cannot be read or rewritten (the file is then as it was).
bool LogInUtf8(const QString& fileName, QString* reason) {
  QByteArray bytes;
  if (!QFileInfo::exists(fileName)) return true;
  if (!kelvo::ReadWholeFile(fileName, &bytes, -1, reason)) return false;
  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  const QString asUtf8 = utf8.decode(bytes);  // decoded here: the result converts lazily
  if (!utf8.hasError()) return true;
  if (kelvo::WriteFileAtomically(fileName, FromWindows1252(bytes).toUtf8())) return true;
  *reason = QStringLiteral("it could not be turned into UTF-8");
  return false;
}

}  // namespace

TovTextFileLog::TovTextFileLog(const QString& fileName) : m_file(fileName) {
  if (QString reason; !LogInUtf8(fileName, &reason))
    throw ELogFileError(QStringLiteral("Cannot open log file %1: %2").arg(fileName, reason).toStdString());
  if (!m_file.open(QIODevice::ReadWrite) || !m_file.seek(m_file.size()))
    throw ELogFileError(QStringLiteral("Cannot open log file %1: %2")
                            .arg(fileName, m_file.errorString())
                            .toStdString());
}

void TovTextFileLog::WriteBytes(const QByteArray& bytes) {
  // A full disk loses log lines, never the import: the lines stay in Lines.
  m_file.write(bytes);
  m_file.flush();
}

void TovTextFileLog::Log(const QString& line) {
  m_lines << line;
  WriteBytes(line.toUtf8() + "\r\n");
}

void TovTextFileLog::Error(const QString& line) {
  Log(line);
  Prompt().Message(MsgKind::Error, QApplication::applicationName(), line);
}

void TovTextFileLog::Info(const QString& line) {
  Log(line);
  Prompt().Message(MsgKind::Information, QApplication::applicationName(), line);
}

void TovTextFileLog::NewLine() { WriteBytes("\r\n"); }

void TovTextFileLog::Write(const QString& text) { WriteBytes(text.toUtf8()); }
