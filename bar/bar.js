// window bar
