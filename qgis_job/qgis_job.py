# job script: being written
