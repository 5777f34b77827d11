namespace kestin {}
