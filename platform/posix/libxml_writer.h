#pragma once

#include <memory>

#include "platform/xml_nodes.h"

namespace tervane::platform {

// LibXmlFactory's writer: a serializer of our own into a ByteStream (see libxml_nodes.h).
std::unique_ptr<XmlNodeWriter> MakeLibXmlWriter();

}  // namespace tervane::platform
