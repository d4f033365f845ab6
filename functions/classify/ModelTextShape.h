// The shape of a saved model's text, checked before OpenCV's file storage parses it. OpenCV's
// JSON, YAML and XML parsers recurse once a level of nesting with no limit, so a short text nested
// tens of thousands of levels deep overflows the stack of the thread that reads it. A model as
// OpenCV writes one nests a handful of levels; this check lets through only texts in that plain
// form (no comments, escapes, quoted text beyond plain words, anchors or block scalars) whose
// nesting stays far within what the parsers handle on a small stack. Restricting the form is
// what makes the count trustworthy: in the plain form every bracket and tag is structure, so the
// levels counted here are the levels the parser will descend.
#pragma once

#include <cstddef>
#include <string_view>

// Levels of collections or elements inside one another, and the column where block-style YAML
// content may start at the furthest (a block level takes a column). A forest nests about eight
// levels and indents some twenty columns; a thread's stack holds thousands of parser levels.
inline constexpr size_t c_modelTextMaxNesting = 64;
inline constexpr size_t c_modelTextMaxColumn = 256;

// True when text is a plain model text (JSON, YAML or XML, told apart as OpenCV tells them: by
// their first characters) within those bounds.
bool IsPlainModelText(std::string_view text);
