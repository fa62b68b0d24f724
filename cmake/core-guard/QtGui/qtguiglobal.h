// Found before Qt's own header only when compiling the core library.
#error "The core library must not use Qt Gui"
