// What a parsed document holds, counted as CJexXXmlLimits counts it, for the tests and the fuzz
// target that check the limits against the parser. Header only, without GoogleTest.
#pragma once

#include <algorithm>
#include <cstdint>

#include "foundation/jexxtinyxmldoc.h"

namespace xmlcost {

struct Cost {
  uint32_t nodes = 0;
  uint32_t attributes = 0;
  uint32_t elementAttributes = 0;  // the most of one element
  uint32_t depth = 0;
};

inline void Add(const tinyxml2::XMLNode *node, uint32_t depth, Cost *cost) {
  for (const tinyxml2::XMLNode *child = node->FirstChild(); child != nullptr; child = child->NextSibling()) {
    ++cost->nodes;
    const tinyxml2::XMLElement *element = child->ToElement();
    if (element == nullptr) continue;
    cost->depth = std::max(cost->depth, depth + 1);
    uint32_t own = 0;
    for (const tinyxml2::XMLAttribute *a = element->FirstAttribute(); a != nullptr; a = a->Next()) ++own;
    cost->attributes += own;
    cost->elementAttributes = std::max(cost->elementAttributes, own);
    Add(child, depth + 1, cost);
  }
}

// The cost of the whole document that holds the element (nothing for a null element).
inline Cost Measure(const tinyxml2::XMLElement *element) {
  Cost cost;
  if (element != nullptr) Add(element->GetDocument(), 0, &cost);
  return cost;
}

inline bool IsWithin(const Cost &cost, const CJexXXmlLimits &limits) {
  return cost.nodes <= limits.maxNodes && cost.attributes <= limits.maxAttributes &&
         cost.elementAttributes <= limits.maxElementAttributes && cost.depth <= limits.maxDepth;
}

}  // namespace xmlcost
