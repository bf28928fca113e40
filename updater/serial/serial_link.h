#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "updater/core/phase_state.h"
#include "updater/serial/serial_port.h"

namespace tervane {

class FirmwareImage;
class MessageCatalogue;
struct NvmLoaderState;
struct RowImage;

// What the serial protocol families (the unit handshake, the framed bootloaders, the raw-byte
// rows, the control pod's loader, the 485 upload) reach of the update they serve: the COM port
// and the clock they pace it by, the image and its header, the log, the phase counters, the
// progress bar and address read-out, and each family's own state that lives as long as the
// update. The update window provides it; the families never see the window, so a family can
// be driven by anything that offers these (the sequencer, a test).
class SerialLink {
 public:
  using UnitAddress = char[2];

  // The open (or to be opened) COM port of the update.
  virtual CSerialPort& Port() = 0;
  virtual platform::Clock& clock() = 0;
  // The fast pace (--fast): pauses that only space exchanges out are left out.
  virtual bool FastPace() const = 0;
  // The COM port number the operator chose; -1 while there is none.
  virtual std::int32_t ChosenPort() const = 0;

  // The image file being sent, with its header (the handshake re-addresses its commands), and
  // its name for reopening it at the start of a phase.
  virtual FirmwareImage& Image() = 0;
  virtual const std::string& ImageFileName() const = 0;
  virtual MessageCatalogue& Catalogue() = 0;

  virtual PhaseState& Phase() = 0;
  virtual void SetProgress(int position) = 0;
  virtual void SetAddressText(const std::string& text) = 0;

  // The unit's two-character address, learned from its reply to the probe.
  virtual UnitAddress& Address() = 0;
  // The control pod's loader: its state and its data file (closed with the image at the end).
  virtual NvmLoaderState& Pod() = 0;
  virtual std::FILE*& PodDataFile() = 0;
  // The raw-byte rows: the image's program memory as rows.
  virtual RowImage& Rows() = 0;

 protected:
  ~SerialLink() = default;
};

}  // namespace tervane
