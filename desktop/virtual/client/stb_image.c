/* stb's image reader, compiled here from its header: where stb comes as headers alone, as from
   Homebrew, there is no library to link. */
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
