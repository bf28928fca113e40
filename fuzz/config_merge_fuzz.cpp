// The setup assistant's configuration merge: the bytes are a host software's toolbox
// configuration file (QrkComponents_FluoLamp.xml in a Qrk2011 folder). The assistant's own
// configuration search (`SearchFolder`) finds it, checks whether it is merged already, backs it
// up and copies it with the light source's insert files (read once from setup/data) through the
// platform's XML reader and writer (libxml2), all on a file system in memory.
//
// Whatever the bytes: a merge that counts as done leaves a well-formed file that keeps the
// original as its backup and holds every node of the original once, in order, with nothing but
// whole light-source sections between them; a merge that did not finish leaves the original
// file in place.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/support/memory_file_system.h"
#include "fuzz/support/silent_setup_view.h"
#include "platform/posix/libxml_nodes.h"
#include "platform/posix/posix_dynamic_library.h"
#include "platform/virtual/virtual_clock.h"
#include "platform/virtual/virtual_setup_machine.h"
#include "setup/file_stream.h"
#include "setup/korvel_imvera_quelar_update_dlg.h"

namespace {

using tervane::platform::kResultFalse;
using tervane::platform::kResultOk;

constexpr const char* kInsertFolder = "/assistant";
constexpr const char* kConfiguration = "C:\\Program Files\\Qrk2011\\QrkComponents_FluoLamp.xml";
constexpr const char* kBackup = "C:\\Program Files\\Qrk2011\\QrkComponents_FluoLamp-orig.xml";

std::string ReadSourceFile(const std::string& name) {
  std::ifstream in(std::string(TERVANE_SOURCE_DIR) + "/setup/data/" + name, std::ios::binary);
  if (!in) std::abort();
  return {std::istreambuf_iterator<char>(in), {}};
}

// The machine the assistant runs on; only the files change from one input to the next.
struct Machine {
  tervane::fuzz::MemoryFileSystem files;
  tervane::platform::MemoryRegistry registry;
  tervane::platform::RecordingProcessRunner processes;
  tervane::platform::PosixDynamicLibraries libraries;
  tervane::platform::FixedUserRights rights{true};
  tervane::platform::LibXmlFactory xml;
  tervane::platform::VirtualClock clock;
  std::string q7a = ReadSourceFile("QrkComponents_Q7AInsert.xml");
  std::string q7b = ReadSourceFile("QrkComponents_Q7BInsert.xml");

  Machine() { files.SetCurrentDirectory(kInsertFolder); }

  void Reset(std::string configuration) {
    files.Clear();
    files.Put(std::string(kInsertFolder) + "/QrkComponents_Q7AInsert.xml", q7a);
    files.Put(std::string(kInsertFolder) + "/QrkComponents_Q7BInsert.xml", q7b);
    files.Put(kConfiguration, std::move(configuration));
  }

  tervane::setup::SetupServices Services() {
    return {files, registry, processes,     libraries,       rights,
            xml,   clock,    kInsertFolder, "tervane-update"};
  }

  // The file's nodes as the platform's reader gives them, each with its type, name, value and
  // attributes; nullopt when the file does not read to the end of its document. Whitespace and
  // the declaration are left out: the writer indents, and writes every file in UTF-8.
  std::optional<std::vector<std::string>> Nodes(const std::string& path) {
    using tervane::platform::XmlNodeType;
    tervane::setup::FileStream* stream = nullptr;
    if (tervane::setup::FileStream::OpenForReading(files, path, &stream) != kResultOk) return {};
    std::unique_ptr<tervane::platform::XmlNodeReader> reader;
    tervane::platform::ResultCode result = xml.CreateReader(&reader);
    if (result == kResultOk) result = reader->SetInput(stream);
    std::vector<std::string> nodes;
    XmlNodeType type = tervane::platform::kXmlNone;
    std::string name, value;
    while (result == kResultOk && (result = reader->Read(&type)) == kResultOk) {
      if (type == tervane::platform::kXmlWhitespace || type == tervane::platform::kXmlDeclaration)
        continue;
      reader->GetQualifiedName(&name);
      reader->GetValue(&value);
      std::string node = std::to_string(type) + " " + name + " [" + value + "]";
      if (type == tervane::platform::kXmlElement) {
        if (reader->IsEmptyElement()) node += " (empty)";
        for (tervane::platform::ResultCode moved = reader->MoveToFirstAttribute();
             moved == kResultOk; moved = reader->MoveToNextAttribute()) {
          reader->GetQualifiedName(&name);
          reader->GetValue(&value);
          node += " " + name + "=[" + value + "]";
        }
        reader->MoveToElement();
      }
      nodes.push_back(std::move(node));
    }
    reader.reset();
    stream->Release();
    if (result != kResultFalse) return {};
    return nodes;
  }

  // The nodes both insert files add after an anchored Node, one after the other.
  std::vector<std::string> InsertedNodes() {
    std::vector<std::string> nodes;
    for (const char* name : {"QrkComponents_Q7AInsert.xml", "QrkComponents_Q7BInsert.xml"}) {
      const auto inserted = Nodes(std::string(kInsertFolder) + "/" + name);
      if (!inserted) std::abort();
      nodes.insert(nodes.end(), inserted->begin(), inserted->end());
    }
    return nodes;
  }
};

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Machine machine;
  const std::string original(reinterpret_cast<const char*>(data), size);
  machine.Reset(original);

  tervane::fuzz::SilentSetupView view;
  bool configured = false;
  std::string log;
  {
    tervane::setup::CKorvelImveraQuelarUpdateDlg dialog(view, machine.Services());
    dialog.SearchFolder("C:");
    configured = dialog.Configured();
    log = dialog.Log();
  }

  const std::string* now = machine.files.Get(kConfiguration);
  const std::string* backup = machine.files.Get(kBackup);
  if (!Contains(log, "Completed Processing this file") && !Contains(log, "File already modified")) {
    std::abort();  // the file was found, so it is either taken as merged or processed
  }
  if (Contains(log, "File already modified")) {
    // Left as it was, without a backup.
    if (!configured || now == nullptr || *now != original || backup != nullptr) std::abort();
  } else if (configured) {
    // Merged: the backup is the original, the file a whole document.
    if (backup == nullptr || *backup != original || now == nullptr) std::abort();
    static const std::vector<std::string> inserted = machine.InsertedNodes();
    const auto merged = machine.Nodes(kConfiguration);
    const auto source = machine.Nodes(kBackup);
    if (!merged || !source) std::abort();
    // Every node of the source once, in order, and between them only whole sections.
    std::vector<std::string> copied;
    for (std::size_t i = 0; i < merged->size();) {
      if (std::equal(inserted.begin(), inserted.end(), merged->begin() + i,
                     merged->begin() + std::min(merged->size(), i + inserted.size()))) {
        i += inserted.size();
      } else {
        copied.push_back((*merged)[i++]);
      }
    }
    if (copied != *source) std::abort();
  } else {
    // Not merged: the original is back in its place.
    if (now == nullptr || *now != original || backup != nullptr) std::abort();
  }
  return 0;
}
