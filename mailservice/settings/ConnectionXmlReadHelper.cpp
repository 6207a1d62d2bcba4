#include "mailservice/settings/ConnectionXmlReadHelper.h"

#include "framework/streams/FileStream.h"
#include "framework/streams/PositionKeeper.h"
#include "framework/streams/Stream.h"
#include "mailservice/settings/Utf8Validation.h"

namespace vexa {

void TReadXmlReader::LoadFromBytes(const char* aData, std::size_t aSize) {
    if (fBounds) CheckXmlShape(std::string_view(aData, aSize), *fBounds);
    pugi::xml_document doc;
    const pugi::xml_parse_result result = doc.load_buffer(
        aData, aSize, pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_auto);
    if (!result)
        throw EReadXmlError(std::string("XML parse error: ") + result.description() + " at offset " +
                            std::to_string(result.offset));
    // The parser takes bytes that are no UTF-8 as they come; text inside this program is
    // UTF-8, so a document read as UTF-8 must be UTF-8 throughout. (A document that
    // declares another encoding the parser knows, or has a UTF-16 byte-order mark, is
    // converted by it.)
    if (result.encoding == pugi::encoding_utf8)
        if (const auto offset = FirstInvalidUtf8Offset(std::string_view(aData, aSize)))
            throw EReadXmlError("XML parse error: invalid UTF-8 byte sequence at offset " + std::to_string(*offset));
    // Taken over, not copied: a copy would build every node and string once more.
    fXML = std::move(doc);
}

void TReadXmlReader::LoadFromStream(TStream& aStream) {
    const std::int64_t size = aStream.Size();
    std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    {
        const TPositionKeeper keep(aStream);
        aStream.SetPosition(0);
        aStream.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    }
    LoadFromBytes(bytes.data(), bytes.size());
}

void TReadXmlReader::LoadFromFile(const std::string& aFileName) {
    TFileStream file(aFileName, TFileMode::fmOpenRead);
    LoadFromStream(file);
}

void TReadXmlReader::LoadFromXML(const std::string& aXml) {
    LoadFromBytes(aXml.data(), aXml.size());
}

pugi::xpath_node_set TReadXmlReader::Select(const std::string& aPath,
                                            const pugi::xml_node& aStartNode) const {
    try {
        const pugi::xml_node start = aStartNode ? aStartNode : static_cast<pugi::xml_node>(fXML);
        return start.select_nodes(aPath.c_str());
    } catch (const pugi::xpath_exception& e) {
        throw EReadXmlError("Invalid XPath \"" + aPath + "\": " + e.what());
    }
}

bool TReadXmlReader::TryGetElementValue(const std::string& aPath, std::string& aValue,
                                        const pugi::xml_node& aStartNode) const {
    bool found = false;
    bool elementFound = false;
    std::string value;
    for (const pugi::xpath_node& node : Select(aPath, aStartNode)) {
        if (node.attribute()) {
            value = node.attribute().value();
            found = true;
        } else if (node.node().type() == pugi::node_element) {
            elementFound = true;
        } else if (node.node().type() == pugi::node_pcdata || node.node().type() == pugi::node_cdata) {
            value = node.node().value();
            found = true;
        }
    }
    if (elementFound) {
        // An element's value is its text: the same path with the text children selected.
        for (const pugi::xpath_node& text : Select(aPath + "/text()", aStartNode)) {
            value = text.node().value();
            found = true;
        }
    }
    if (found) aValue = value;
    return found;
}

void TReadXmlReader::EnumChilds(const std::string& aPath, const TxmlEnumProc& aEnumProc,
                                const pugi::xml_node& aStartNode) const {
    pugi::xpath_node_set nodes = Select(aPath, aStartNode);
    // A set the query engine already gives in document order needs no sort, which
    // compares nodes by walking their siblings.
    if (nodes.type() == pugi::xpath_node_set::type_unsorted) nodes.sort();
    for (const pugi::xpath_node& node : nodes)
        if (node.node() && node.node().type() == pugi::node_element) aEnumProc(node.node());
}

std::string TReadXmlReader::RootNodeName() const {
    std::string name = fXML.document_element().name();
    const std::size_t colon = name.find(':');
    if (colon != std::string::npos && colon > 0) name.erase(0, colon + 1);
    return name;
}

void TReadXmlReader::setProperty(const std::string& /*aPropertyName*/,
                                 const std::string& /*aPropertyValue*/) {}

}  // namespace vexa
