// A C++ program that does nothing: the least time a program takes to start and end.
int main() { return 0; }
