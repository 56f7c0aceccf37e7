#include "runtime/Utility.h"

#include "runtime/Errors.h"

void WriteDWord(std::ostream& Stream, int32_t Value)
{
    // i686 is little-endian: the value's own bytes are the file's.
    Stream.write(reinterpret_cast<const char*>(&Value), sizeof(Value));
    if (!Stream)
        throw Exception("Stream write error");
}
