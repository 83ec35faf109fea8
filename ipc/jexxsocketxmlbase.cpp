/*
 * Defines the base class's virtual destructor out of line, nothing more.
 */
#include "ipc/jexxsocketxmlbase.h"

CJexXSocketXmlBase::~CJexXSocketXmlBase() = default;
