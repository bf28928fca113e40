#include "platform/win32/xmllite_nodes.h"

#include <windows.h>
#include <objidl.h>
#include <xmllite.h>

#include <atomic>
#include <string_view>

#include "platform/win32/wide_text.h"

namespace tervane::platform {
namespace {

// XmlLite's own code for a document type declaration it was told to refuse.
constexpr ResultCode kDtdProhibited = static_cast<ResultCode>(0xC00CEE4F);

using CreateXmlReaderCall = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);
using CreateXmlWriterCall = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);
using CreateReaderInputCall = HRESULT(WINAPI*)(IUnknown*, IMalloc*, UINT, BOOL, LPCWSTR,
                                               IUnknown**);
using CreateWriterOutputCall = HRESULT(WINAPI*)(IUnknown*, IMalloc*, UINT, IUnknown**);

// Our ByteStream as the IStream that XmlLite reads and writes. It holds its own reference to
// the stream, so the file stays open while XmlLite holds the adapter. Only the sequential part
// is served; XmlLite never seeks the streams it is handed here.
class StreamAdapter final : public IStream {
 public:
  explicit StreamAdapter(ByteStream* stream) : stream_(stream) { stream_->AddRef(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (id == __uuidof(IUnknown) || id == __uuidof(ISequentialStream) ||
        id == __uuidof(IStream)) {
      *object = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(references_.fetch_add(1, std::memory_order_relaxed) + 1);
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const long left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* done) override {
    std::uint32_t got = 0;
    const ResultCode result = stream_->Read(buffer, count, &got);
    if (done != nullptr) *done = got;
    return result;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* done) override {
    std::uint32_t wrote = 0;
    const ResultCode result = stream_->Write(buffer, count, &wrote);
    if (done != nullptr) *done = wrote;
    return result;
  }

  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                   ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  virtual ~StreamAdapter() { stream_->Release(); }

  ByteStream* stream_;
  std::atomic<long> references_{1};
};

// An XmlLite input or output object (made over a stream in a code page) as the ByteStream the
// interface hands back. Reads and writes pass through to the stream it was made over; a reader
// or writer of ours given one uses the XmlLite object itself.
class EncodingObject final : public ByteStream {
 public:
  EncodingObject(IUnknown* object, ByteStream* target) : object_(object), target_(target) {
    target_->AddRef();
  }

  std::uint32_t AddRef() override {
    return static_cast<std::uint32_t>(references_.fetch_add(1, std::memory_order_relaxed) + 1);
  }
  std::uint32_t Release() override {
    const std::int32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return static_cast<std::uint32_t>(left);
  }
  ResultCode Read(void* buffer, std::uint32_t count, std::uint32_t* done) override {
    return target_->Read(buffer, count, done);
  }
  ResultCode Write(const void* buffer, std::uint32_t count, std::uint32_t* done) override {
    return target_->Write(buffer, count, done);
  }

  IUnknown* Object() const { return object_; }

 private:
  ~EncodingObject() override {
    object_->Release();
    target_->Release();
  }

  IUnknown* object_;
  ByteStream* target_;
  std::atomic<std::int32_t> references_{1};
};

// What XmlLite is handed for one of our streams: an encoding object's own XmlLite object, or a
// new adapter. The caller releases the result.
IUnknown* XmlLiteStream(ByteStream* stream) {
  if (auto* encoding = dynamic_cast<EncodingObject*>(stream)) {
    encoding->Object()->AddRef();
    return encoding->Object();
  }
  return new StreamAdapter(stream);
}

class XmlLiteReader final : public XmlNodeReader {
 public:
  explicit XmlLiteReader(IXmlReader* reader) : reader_(reader) {}
  ~XmlLiteReader() override { reader_->Release(); }
  XmlLiteReader(const XmlLiteReader&) = delete;
  XmlLiteReader& operator=(const XmlLiteReader&) = delete;

  IXmlReader* Native() const { return reader_; }

  ResultCode SetInput(ByteStream* stream) override {
    if (stream == nullptr) return reader_->SetInput(nullptr);
    HRESULT result =
        reader_->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit);
    if (FAILED(result)) return result;
    IUnknown* input = XmlLiteStream(stream);
    result = reader_->SetInput(input);
    input->Release();
    return result;
  }

  ResultCode Read(XmlNodeType* type) override {
    ::XmlNodeType native = ::XmlNodeType_None;
    const HRESULT result = reader_->Read(&native);
    // Wine's XmlLite hands out a document type declaration although DTD processing is
    // prohibited: it fails here as it does on Windows.
    if (result == S_OK && native == ::XmlNodeType_DocumentType) return kDtdProhibited;
    if (type != nullptr) *type = static_cast<XmlNodeType>(native);
    return result;
  }
  ResultCode GetNodeType(XmlNodeType* type) override {
    ::XmlNodeType native = ::XmlNodeType_None;
    const HRESULT result = reader_->GetNodeType(&native);
    if (type != nullptr) *type = static_cast<XmlNodeType>(native);
    return result;
  }

  ResultCode GetPrefix(std::string* text) override {
    return Copy(&IXmlReader::GetPrefix, text);
  }
  ResultCode GetLocalName(std::string* text) override {
    return Copy(&IXmlReader::GetLocalName, text);
  }
  ResultCode GetQualifiedName(std::string* text) override {
    return Copy(&IXmlReader::GetQualifiedName, text);
  }
  ResultCode GetValue(std::string* text) override { return Copy(&IXmlReader::GetValue, text); }
  ResultCode GetQualifiedNameView(std::string_view* text) override {
    const ResultCode result = Copy(&IXmlReader::GetQualifiedName, &name_);
    if (text != nullptr) *text = name_;
    return result;
  }
  ResultCode GetValueView(std::string_view* text) override {
    const ResultCode result = Copy(&IXmlReader::GetValue, &value_);
    if (text != nullptr) *text = value_;
    return result;
  }

  ResultCode MoveToFirstAttribute() override { return reader_->MoveToFirstAttribute(); }
  ResultCode MoveToNextAttribute() override { return reader_->MoveToNextAttribute(); }
  ResultCode MoveToElement() override { return reader_->MoveToElement(); }
  bool IsEmptyElement() override { return reader_->IsEmptyElement() != FALSE; }
  bool IsDefault() override { return reader_->IsDefault() != FALSE; }

 private:
  using TextCall = HRESULT (STDMETHODCALLTYPE IXmlReader::*)(const WCHAR**, UINT*);

  ResultCode Copy(TextCall call, std::string* text) {
    const WCHAR* wide = nullptr;
    UINT length = 0;
    const HRESULT result = (reader_->*call)(&wide, &length);
    if (text != nullptr) {
      *text = FAILED(result) || wide == nullptr ? std::string()
                                                : wide::Narrow(std::wstring_view(wide, length));
    }
    return result;
  }

  IXmlReader* reader_;
  std::string name_;   // what GetQualifiedNameView shows
  std::string value_;  // what GetValueView shows
};

// A text node's value as it stands between tags.
std::wstring EscapedText(const WCHAR* value, UINT length) {
  std::wstring text;
  text.reserve(length);
  for (UINT i = 0; i < length; ++i) {
    switch (value[i]) {
      case L'&':
        text += L"&amp;";
        break;
      case L'<':
        text += L"&lt;";
        break;
      case L'>':
        text += L"&gt;";
        break;
      default:
        text.push_back(value[i]);
    }
  }
  return text;
}

class XmlLiteWriter final : public XmlNodeWriter {
 public:
  explicit XmlLiteWriter(IXmlWriter* writer) : writer_(writer) {}
  // XmlLite buffers its output: whatever it holds goes to the stream before the writer does.
  ~XmlLiteWriter() override {
    writer_->Flush();
    writer_->Release();
  }
  XmlLiteWriter(const XmlLiteWriter&) = delete;
  XmlLiteWriter& operator=(const XmlLiteWriter&) = delete;

  ResultCode SetOutput(ByteStream* stream) override {
    if (stream == nullptr) return writer_->SetOutput(nullptr);
    IUnknown* output = XmlLiteStream(stream);
    const HRESULT result = writer_->SetOutput(output);
    output->Release();
    return result;
  }
  ResultCode SetIndent(bool indent) override {
    const HRESULT result = writer_->SetProperty(XmlWriterProperty_Indent, indent ? TRUE : FALSE);
    if (SUCCEEDED(result)) indent_ = indent;
    return result;
  }
  ResultCode WriteNodeShallow(XmlNodeReader& reader, bool writeDefaultAttributes) override {
    auto* ours = dynamic_cast<XmlLiteReader*>(&reader);
    // XmlLite copies from its own reader only.
    if (ours == nullptr) return kResultNoInterface;
    IXmlReader* native = ours->Native();
    ::XmlNodeType type = ::XmlNodeType_None;
    HRESULT result = native->GetNodeType(&type);
    if (FAILED(result)) return result;
    // A declaration belongs at the very start of the output; an inserted document's own
    // declaration has no place in the middle of another one (XmlLite refuses it there).
    if (type == ::XmlNodeType_XmlDeclaration && wroteAnything_) return kResultOk;
    wroteAnything_ = true;
    if (type == ::XmlNodeType_Whitespace || type == ::XmlNodeType_Text) {
      // An indenting writer lays out the lines itself: the source's whitespace between the
      // tags would double every line break and indentation (and Wine's XmlLite refuses it
      // outside the root element).
      if (type == ::XmlNodeType_Whitespace && indent_) return kResultOk;
      const WCHAR* value = nullptr;
      UINT length = 0;
      result = native->GetValue(&value, &length);
      if (FAILED(result)) return result;
      if (type == ::XmlNodeType_Whitespace) {
        return writer_->WriteWhitespace(std::wstring(value, length).c_str());
      }
      // Escaped here and written raw: Wine's XmlLite writes a text's '&', '<' and '>' as they
      // are, both in WriteNodeShallow and in WriteString, which would turn "a &amp; b" into the
      // malformed "a & b". Windows' own escaping gives the same bytes.
      return writer_->WriteRaw(EscapedText(value, length).c_str());
    }
    return writer_->WriteNodeShallow(native, writeDefaultAttributes ? TRUE : FALSE);
  }

 private:
  IXmlWriter* writer_;
  bool indent_ = false;
  bool wroteAnything_ = false;
};

}  // namespace

struct XmlLiteFactory::Library {
  HMODULE module = nullptr;
  DWORD error = 0;  // why the library or one of its functions is missing
  CreateXmlReaderCall createReader = nullptr;
  CreateXmlWriterCall createWriter = nullptr;
  CreateReaderInputCall createReaderInput = nullptr;
  CreateWriterOutputCall createWriterOutput = nullptr;

  ResultCode Missing() const { return ResultFromWindowsError(error != 0 ? error : ERROR_PROC_NOT_FOUND); }
};

XmlLiteFactory::XmlLiteFactory() : library_(std::make_unique<Library>()) {
  // From the system folder only: an xmllite.dll beside the program or in the current folder
  // would run as the administrator.
  wchar_t system[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    library_->error = GetLastError();
    return;
  }
  library_->module = LoadLibraryW((std::wstring(system) + L"\\xmllite.dll").c_str());
  if (library_->module == nullptr) {
    library_->error = GetLastError();
    return;
  }
  auto find = [this](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
        reinterpret_cast<void*>(GetProcAddress(library_->module, name)));
    if (function == nullptr && library_->error == 0) library_->error = GetLastError();
  };
  find(library_->createReader, "CreateXmlReader");
  find(library_->createWriter, "CreateXmlWriter");
  find(library_->createReaderInput, "CreateXmlReaderInputWithEncodingCodePage");
  find(library_->createWriterOutput, "CreateXmlWriterOutputWithEncodingCodePage");
}

XmlLiteFactory::~XmlLiteFactory() {
  if (library_->module != nullptr) FreeLibrary(library_->module);
}

ResultCode XmlLiteFactory::CreateReader(std::unique_ptr<XmlNodeReader>* reader) {
  if (library_->createReader == nullptr) return library_->Missing();
  IXmlReader* native = nullptr;
  const HRESULT result =
      library_->createReader(__uuidof(IXmlReader), reinterpret_cast<void**>(&native), nullptr);
  if (FAILED(result)) return result;
  *reader = std::make_unique<XmlLiteReader>(native);
  return result;
}

ResultCode XmlLiteFactory::CreateWriter(std::unique_ptr<XmlNodeWriter>* writer) {
  if (library_->createWriter == nullptr) return library_->Missing();
  IXmlWriter* native = nullptr;
  const HRESULT result =
      library_->createWriter(__uuidof(IXmlWriter), reinterpret_cast<void**>(&native), nullptr);
  if (FAILED(result)) return result;
  *writer = std::make_unique<XmlLiteWriter>(native);
  return result;
}

ResultCode XmlLiteFactory::CreateReaderInput(ByteStream* stream, unsigned codePage, bool hint,
                                             const std::string& baseUri, ByteStream** input) {
  if (library_->createReaderInput == nullptr) return library_->Missing();
  if (stream == nullptr || input == nullptr) return E_INVALIDARG;
  IUnknown* adapter = XmlLiteStream(stream);
  IUnknown* object = nullptr;
  const HRESULT result = library_->createReaderInput(
      adapter, nullptr, codePage, hint ? TRUE : FALSE, wide::Widen(baseUri).c_str(), &object);
  adapter->Release();
  if (FAILED(result)) return result;
  *input = new EncodingObject(object, stream);
  return result;
}

ResultCode XmlLiteFactory::CreateWriterOutput(ByteStream* stream, unsigned codePage,
                                              ByteStream** output) {
  if (library_->createWriterOutput == nullptr) return library_->Missing();
  if (stream == nullptr || output == nullptr) return E_INVALIDARG;
  IUnknown* adapter = XmlLiteStream(stream);
  IUnknown* object = nullptr;
  const HRESULT result = library_->createWriterOutput(adapter, nullptr, codePage, &object);
  adapter->Release();
  if (FAILED(result)) return result;
  *output = new EncodingObject(object, stream);
  return result;
}

}  // namespace tervane::platform
