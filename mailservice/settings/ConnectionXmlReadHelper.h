#pragma once
#include <functional>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "framework/core/Exception.h"
#include "mailservice/settings/XmlShape.h"

namespace vexa {

class TStream;

// A document that is not well-formed XML, or a path the query engine rejects.
class EReadXmlError : public Exception {
  public:
    using Exception::Exception;
};

// Read access to one XML document by path queries. Names are matched as written,
// prefix included; namespace declarations are not evaluated.
class TReadXmlReader {
  public:
    using TxmlEnumProc = std::function<void(const pugi::xml_node& aNode)>;

    struct TAttribute {
        std::string Name;
        std::string Value;
        static TAttribute New(const std::string& aName, const std::string& aValue) { return {aName, aValue}; }
    };
    using TAttributes = std::vector<TAttribute>;

    TReadXmlReader() = default;
    TReadXmlReader(const TReadXmlReader&) = delete;
    TReadXmlReader& operator=(const TReadXmlReader&) = delete;

    // A document beyond these bounds is refused (EReadXmlError) before anything of it is
    // built; none by default.
    void SetShapeBounds(const TXmlShapeBounds& aBounds) { fBounds = aBounds; }

    // Parses the whole stream from position 0 and restores its position.
    void LoadFromStream(TStream& aStream);
    void LoadFromFile(const std::string& aFileName);
    void LoadFromXML(const std::string& aXml);
    // The document's bytes.
    void LoadFromBytes(const char* aData, std::size_t aSize);

    // Evaluates the path from aStartNode (the document when empty). An element found
    // gives its text children, an attribute or text node its value; the last one wins.
    // False (aValue untouched) when nothing was found.
    bool TryGetElementValue(const std::string& aPath, std::string& aValue,
                            const pugi::xml_node& aStartNode = pugi::xml_node()) const;
    // Calls aEnumProc for every element the path finds, in document order; the cost grows
    // with the elements found, not with their square.
    void EnumChilds(const std::string& aPath, const TxmlEnumProc& aEnumProc,
                    const pugi::xml_node& aStartNode = pugi::xml_node()) const;
    // The root element's name without the part up to the first colon (when the colon
    // stands after the first character).
    std::string RootNodeName() const;
    // Does nothing (the parser needs no properties).
    void setProperty(const std::string& aPropertyName, const std::string& aPropertyValue);

    const pugi::xml_document& Document() const { return fXML; }

  private:
    pugi::xpath_node_set Select(const std::string& aPath, const pugi::xml_node& aStartNode) const;

    pugi::xml_document fXML;
    std::optional<TXmlShapeBounds> fBounds;
};

}  // namespace vexa
