// The window's XML operations: opening a reader and a writer on files, the merge-marker scan,
// the copy that inserts the light-source device sections, and the release of the objects.

#include <cstdio>
#include <string>
#include <string_view>

#include "setup/file_stream.h"
#include "setup/korvel_imvera_quelar_update_dlg.h"

namespace tervane::setup {

using platform::kResultOk;
using platform::ResultCode;

namespace {

constexpr std::string_view kNodeElement = "Node";
constexpr std::string_view kAnchorText = "ReportQuelarVantor";
constexpr const char* kMergeMarker = "Quelar Q7A";
constexpr const char* kQ7AInsertFile = "\\QrkComponents_Q7AInsert.xml";
constexpr const char* kQ7BInsertFile = "\\QrkComponents_Q7BInsert.xml";
constexpr const char* kReaderBaseUri = "c:\\temp";
constexpr unsigned kUtf8CodePage = 65001;
constexpr const char* kCodePlaceholder = "%08.8lx";

bool Failed(ResultCode code) {
  return code < 0;
}

template <typename T>
void ReleaseObject(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// The reader objects of one file: the window's own, or an insert file's.
struct ReaderSet {
  FileStream*& stream;
  std::unique_ptr<platform::XmlNodeReader>& reader;
  platform::ByteStream*& input;

  void Release() {
    ReleaseObject(stream);
    reader.reset();
    ReleaseObject(input);
  }
};

}  // namespace

void CKorvelImveraQuelarUpdateDlg::ShowXmlError(const char* format, ResultCode code) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%08lx",
                static_cast<unsigned long>(static_cast<std::uint32_t>(code)));
  std::string text = format;
  std::size_t at = text.find(kCodePlaceholder);
  if (at != std::string::npos)
    text.replace(at, std::char_traits<char>::length(kCodePlaceholder), digits);
  ErrorBox(text);
}

// Opening steps shared by the window's reader and an insert file's.
static ResultCode OpenReaderSet(platform::FileSystem& files, platform::XmlFactory& xml,
                                const std::string& path, FileStream*& stream,
                                std::unique_ptr<platform::XmlNodeReader>& reader,
                                platform::ByteStream*& input, const char*& failedStep) {
  ResultCode result = FileStream::OpenForReading(files, path, &stream);
  if (Failed(result)) {
    failedStep = "Error creating file reader, error is %08.8lx";
    return result;
  }
  result = xml.CreateReader(&reader);
  if (Failed(result)) {
    failedStep = "Error creating xml reader, error is %08.8lx";
    return result;
  }
  // DTD processing is prohibited by the reader itself: it has no setting that would allow it.
  result = xml.CreateReaderInput(stream, kUtf8CodePage, false, kReaderBaseUri, &input);
  if (Failed(result)) {
    failedStep = "Error creating xml reader with encoding code page, error is %08.8lx";
    return result;
  }
  // The reader reads the file stream itself; the encoding comes from the file.
  result = reader->SetInput(stream);
  if (Failed(result)) failedStep = "Error setting input for reader, error is %08.8lx";
  return result;
}

ResultCode CKorvelImveraQuelarUpdateDlg::OpenXmlReader(const std::string& path) {
  // A reader set still open from an earlier file would keep that file open for good.
  ReaderSet{m_pInStream, m_pReader, m_pReaderInput}.Release();
  m_hr = kResultOk;
  const char* failedStep = nullptr;
  m_hr = OpenReaderSet(services_.files, services_.xml, path, m_pInStream, m_pReader, m_pReaderInput,
                       failedStep);
  if (Failed(m_hr)) ShowXmlError(failedStep, m_hr);
  return m_hr;
}

ResultCode CKorvelImveraQuelarUpdateDlg::OpenXmlWriter(const std::string& path) {
  m_bOutputFailed = false;
  m_hr = kResultOk;
  m_hr = FileStream::CreateForWriting(services_.files, path, &m_pOutStream);
  if (Failed(m_hr)) {
    ShowXmlError("Error creating file writer, error is %08.8lx", m_hr);
    return m_hr;
  }
  m_hr = services_.xml.CreateWriter(&m_pWriter);
  if (Failed(m_hr)) {
    ShowXmlError("Error creating xml writer, error is %08.8lx", m_hr);
    return m_hr;
  }
  m_hr = services_.xml.CreateWriterOutput(m_pOutStream, kUtf8CodePage, &m_pWriterOutput);
  if (Failed(m_hr)) {
    ShowXmlError("Error creating xml writer output with encoding code page, error is %08.8lx",
                 m_hr);
    return m_hr;
  }
  m_hr = m_pWriter->SetOutput(m_pWriterOutput);
  if (Failed(m_hr)) {
    ShowXmlError("Error setting output for writer, error is %08.8lx", m_hr);
    return m_hr;
  }
  m_hr = m_pWriter->SetIndent(true);
  if (Failed(m_hr)) ShowXmlError("Error setting indent property in writer, error is %08.8lx", m_hr);
  return m_hr;
}

bool CKorvelImveraQuelarUpdateDlg::IsAlreadyMerged(const std::string& path) {
  bool found = false;
  bool answer = false;
  if (!Failed(OpenXmlReader(path))) {
    platform::XmlNodeReader& reader = *m_pReader;
    // Every node's texts are read as the copy would read them: a node that cannot be read makes
    // the answer false.
    auto readAttributes = [&]() {
      ResultCode moved = reader.MoveToFirstAttribute();
      for (; moved == kResultOk; moved = reader.MoveToNextAttribute()) {
        if (reader.IsDefault()) continue;
        if (Failed(m_hr = reader.GetPrefix(&m_prefix)) ||
            Failed(m_hr = reader.GetLocalName(&m_localName)) ||
            Failed(m_hr = reader.GetValue(&m_value))) {
          return false;
        }
      }
      if (Failed(moved)) return false;
      return !Failed(m_hr = reader.MoveToElement());
    };
    bool readable = true;
    while (readable && (m_hr = reader.Read(&m_nodeType)) == kResultOk) {
      switch (m_nodeType) {
        case platform::kXmlElement:
          readable = !Failed(m_hr = reader.GetPrefix(&m_prefix)) &&
                     !Failed(m_hr = reader.GetLocalName(&m_localName)) && readAttributes();
          break;
        case platform::kXmlText:
        case platform::kXmlWhitespace:
        case platform::kXmlCData:
          readable = !Failed(m_hr = reader.GetValue(&m_value));
          break;
        case platform::kXmlProcessingInstruction:
          readable = !Failed(m_hr = reader.GetLocalName(&m_localName)) &&
                     !Failed(m_hr = reader.GetValue(&m_value));
          break;
        case platform::kXmlComment:
          readable = !Failed(m_hr = reader.GetValue(&m_value));
          if (readable && m_value.find(kMergeMarker) != std::string::npos) found = true;
          break;
        case platform::kXmlEndElement:
          readable = !Failed(m_hr = reader.GetPrefix(&m_prefix)) &&
                     !Failed(m_hr = reader.GetLocalName(&m_localName));
          break;
        case platform::kXmlDeclaration:
          readable = readAttributes();
          break;
        default:
          break;
      }
    }
    answer = readable && found;
  }
  ReaderSet{m_pInStream, m_pReader, m_pReaderInput}.Release();
  return answer;
}

bool CKorvelImveraQuelarUpdateDlg::WriteCurrentNode(platform::XmlNodeReader& reader) {
  m_hr = m_pWriter->WriteNodeShallow(reader, false);
  if (!Failed(m_hr)) return true;
  ShowXmlError("Error writing WriteNodeShallow, error is %08.8lx", m_hr);
  return false;
}

void CKorvelImveraQuelarUpdateDlg::CopyWithInserts() {
  m_hr = kResultOk;
  m_bAnchorFound = false;
  m_bInNode = false;
  if (m_pReader == nullptr || m_pWriter == nullptr) {
    m_hr = platform::kResultFail;  // nothing was opened to copy from or into
    return;
  }
  platform::XmlNodeReader& reader = *m_pReader;
  // Names and texts are looked at where the reader keeps them: the copy passes every node of a
  // file of any size, and a copy of each would cost as much as writing it.
  std::string_view name, value;
  // m_hr keeps the result that ended the copy: kResultFalse at the end of the document, a
  // failure code when it stopped early (the caller then puts the file back from its backup).
  while ((m_hr = reader.Read(&m_nodeType)) == kResultOk) {
    switch (m_nodeType) {
      case platform::kXmlElement:
        if (!reader.IsEmptyElement()) {
          if (Failed(m_hr = reader.GetQualifiedNameView(&name))) {
            ShowXmlError("Error reading element name, error is %08.8lx", m_hr);
            return;
          }
          if (name == kNodeElement) m_bInNode = true;
        }
        if (!WriteCurrentNode(reader)) return;
        break;
      case platform::kXmlText:
        if (Failed(m_hr = reader.GetValueView(&value))) {
          ShowXmlError("Error getting value, error is %08.8lx", m_hr);
          return;
        }
        if (m_bInNode && value.find(kAnchorText) != std::string_view::npos) m_bAnchorFound = true;
        if (!WriteCurrentNode(reader)) return;
        break;
      case platform::kXmlEndElement: {
        if (Failed(m_hr = reader.GetQualifiedNameView(&name))) {
          ShowXmlError("Error reading element name, error is %08.8lx", m_hr);
          return;
        }
        const bool endOfNode = name == kNodeElement;
        if (!WriteCurrentNode(reader)) return;
        if (endOfNode && m_bAnchorFound) {
          // An insert file that cannot be opened has shown its box and is left out. One that
          // stops partway (a read error, a broken file, a full disk) has left part of its
          // sections in the file: the copy stops there, and the file is put back.
          for (const char* name : {kQ7AInsertFile, kQ7BInsertFile}) {
            CopyInsertFile(name);
            if (m_bInsertStopped) return;
          }
          m_bAnchorFound = false;
          m_bInNode = false;
        }
        break;
      }
      default:
        if (!WriteCurrentNode(reader)) return;
        break;
    }
  }
}

ResultCode CKorvelImveraQuelarUpdateDlg::CopyInsertFile(const std::string& name) {
  m_bInsertStopped = false;
  if (m_pWriter == nullptr) return m_hr = platform::kResultFail;  // no file to copy into
  // The name begins with the Windows separator; the file lies in the current folder.
  std::string path = services_.files.CurrentDirectory() + services_.files.Separator() +
                     (name.empty() || name[0] != '\\' ? name : name.substr(1));
  FileStream* stream = nullptr;
  std::unique_ptr<platform::XmlNodeReader> reader;
  platform::ByteStream* input = nullptr;
  ReaderSet insert{stream, reader, input};
  const char* failedStep = nullptr;
  m_hr = OpenReaderSet(services_.files, services_.xml, path, stream, reader, input, failedStep);
  if (Failed(m_hr)) {
    ShowXmlError(failedStep, m_hr);
    insert.Release();
    return m_hr;
  }
  while ((m_hr = reader->Read(&m_nodeType)) == kResultOk) {
    if (!WriteCurrentNode(*reader)) break;
  }
  m_bInsertStopped = Failed(m_hr);
  insert.Release();
  return m_hr;
}

void CKorvelImveraQuelarUpdateDlg::ReleaseXmlObjects() {
  // The output stream is held until the writer has flushed into it, so that a write that fails
  // only then (a full disk) is still seen.
  FileStream* output = m_pOutStream;
  if (output != nullptr) output->AddRef();
  ReleaseObject(m_pInStream);
  m_pReader.reset();
  ReleaseObject(m_pReaderInput);
  ReleaseObject(m_pOutStream);
  m_pWriter.reset();
  ReleaseObject(m_pWriterOutput);
  if (output != nullptr) {
    if (output->WriteFailed()) m_bOutputFailed = true;
    output->Release();
  }
}

}  // namespace tervane::setup
