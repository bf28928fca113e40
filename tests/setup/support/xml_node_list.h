#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"

namespace tervane::test {

// A document as the node reader sees it: one line per node, with its type, names, value,
// attributes and whether it is empty, so that two documents compare node for node and a
// difference shows as a line.
struct XmlNodeList {
  std::vector<std::string> nodes;
  platform::ResultCode end = platform::kResultOk;  // the Read result that ended the list
};

// Reads `content` with the libxml2 node reader to its end or its first failure.
XmlNodeList ReadXmlNodes(const std::string& content);

}  // namespace tervane::test
