/* stb's image writer, which the tests make their fixtures with, compiled here from its header
   as the reader is. */
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
